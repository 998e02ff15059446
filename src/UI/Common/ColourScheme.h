#pragma once

#include <QColor>
#include <QPalette>

// A dark colour scheme as a desktop's platform theme hands it to Qt: Breeze Dark's colours for the
// usual roles, the placeholder colour left at Qt's default as many schemes leave it. The desktop
// tests run Kelvory under it (KELVORY_TEST_COLOUR_SCHEME=dark), so every view is seen dark too.
namespace ColourScheme {

inline QPalette dark(QPalette palette)
{
    const QColor window(0x20, 0x23, 0x26), base(0x14, 0x16, 0x18), text(0xfc, 0xfc, 0xfc);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, QColor(0x1d, 0x1f, 0x22));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, QColor(0x29, 0x2c, 0x30));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::ToolTipBase, QColor(0x29, 0x2c, 0x30));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, QColor(0x40, 0x44, 0x48));
        palette.setColor(group, QPalette::Midlight, QColor(0x34, 0x38, 0x3c));
        palette.setColor(group, QPalette::Mid, QColor(0x1c, 0x1e, 0x20));
        palette.setColor(group, QPalette::Dark, QColor(0x10, 0x11, 0x12));
        palette.setColor(group, QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    }
    const QColor disabled(0x6e, 0x71, 0x75);
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x29, 0x2c, 0x30));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

} // namespace ColourScheme
