#!/usr/bin/env python3
"""Fails when a lambda that captures by value is written inside a co_await expression.

g++ 12 destroys such a closure twice; with a QString capture that frees memory still in use.
Name the lambda first, then await: `auto job = [path] { ... }; co_await executor.run(job);`
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')
# A capture list that holds something other than references and `this`.
capture = re.compile(r'\[([^\[\]]*)\]\s*(?:\(|\{|mutable)')
comment = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def by_value(captures: str) -> bool:
    for item in (part.strip() for part in captures.split(',')):
        if item and not item.startswith('&') and item != 'this':
            return True
    return False


problems = []
for path in sorted(list(root.glob('src/**/*.[ch]pp')) + list(root.glob('src/**/*.h')) + list(root.glob('tests/**/*.[ch]pp')) + list(root.glob('tests/**/*.h'))):
    text = comment.sub(lambda m: '\n' * m.group(0).count('\n'), path.read_text(encoding='utf-8', errors='replace'))
    for match in re.finditer(r'co_await\b', text):
        statement = text[match.start():]
        depth, end = 0, len(statement)
        for i, ch in enumerate(statement):
            if ch in '({':
                depth += 1
            elif ch in ')}':
                depth -= 1
                if depth < 0:
                    end = i
                    break
            elif ch == ';' and depth == 0:
                end = i
                break
        for lam in capture.finditer(statement[:end]):
            if by_value(lam.group(1)):
                line = text.count('\n', 0, match.start()) + 1
                problems.append(f'{path}:{line}: capturing lambda inside a co_await expression; name it first')
                break

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
