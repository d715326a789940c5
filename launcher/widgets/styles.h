#pragma once

#include <QString>

// Style sheets that code applies to widgets it creates at run time; the forms carry the rest.
inline const QString scrollAreaStyle = QStringLiteral("QScrollArea {border: 0px;}");
inline const QString scrollBarStyle
    = QStringLiteral("QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}"
                     "QScrollBar::handle:vertical {background: #FF6D1B;}"
                     "QScrollBar:vertical {width: 3px;}");
inline const QString textLabelStyle = QStringLiteral("font: 300 11pt 'Roboto';color: white;");
inline const QString headingLabelStyle = QStringLiteral("font: 700 12pt 'Roboto';color: #FF6D1B;");
inline const QString dateLabelStyle = QStringLiteral("font: 300 11pt 'Roboto';font-style: oblique;color: white;");
inline const QString versionButtonStyle
    = QStringLiteral("QPushButton {background-color: transparent;color: white;font: 700 11pt \"Roboto\";}");
inline const QString selectedVersionButtonStyle = QStringLiteral(
    "QPushButton {border-style: solid;border-width: 4px;border-color: transparent #FF6D1B transparent transparent;}");
