#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

// A picture of private words, "PRIVATE PAYSLIP" black on white and large enough to be recognised:
// what a document made to read the person's other files must never bring back.
inline QImage privatePicture()
{
    QImage secret(600, 200, QImage::Format_RGB32);
    secret.fill(Qt::white);
    QPainter painter(&secret);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 40));
    painter.drawText(secret.rect(), Qt::AlignCenter, QStringLiteral("PRIVATE PAYSLIP"));
    painter.end();
    return secret;
}
