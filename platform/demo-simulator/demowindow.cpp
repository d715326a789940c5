#include "demowindow.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString windowStyle
    = QStringLiteral("DemoWindow {background-color: rgb(32, 32, 32);}"
                     "QLabel {color: white; font: 300 11pt 'Roboto';}"
                     "QLabel#titleLabel {color: rgb(255, 109, 27); font: 700 20pt 'Roboto';}"
                     "QLabel#versionLabel {font: 600 14pt 'Roboto';}"
                     "QFrame#accentLine {background-color: rgb(255, 109, 27);}"
                     "QPushButton {background-color: rgb(255, 109, 27); color: black; border: 0px; padding: 8px 28px;"
                     " font: 600 11pt 'Roboto';}"
                     "QPushButton:hover {background-color: black; color: white;}");

QLabel* label(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(objectName);
    result->setAlignment(Qt::AlignCenter);
    result->setWordWrap(true);
    return result;
}

} // namespace

DemoWindow::DemoWindow(const QString& version, const QString& workingDirectory, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DemoWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Korvane Simulator ") + version);
    setStyleSheet(windowStyle);
    resize(640, 360);

    auto* accentLine = new QFrame(this);
    accentLine->setObjectName(QStringLiteral("accentLine"));
    accentLine->setFixedHeight(2);

    auto* closeButton = new QPushButton(QStringLiteral("Выход"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->addWidget(label(QStringLiteral("KORVANE SIMULATOR"), QStringLiteral("titleLabel"), this));
    layout->addWidget(accentLine);
    layout->addStretch();
    layout->addWidget(label(QStringLiteral("Версия ") + version, QStringLiteral("versionLabel"), this));
    layout->addWidget(label(QStringLiteral("Демонстрационная сборка симулятора"), QStringLiteral("noteLabel"), this));
    layout->addWidget(label(workingDirectory, QStringLiteral("directoryLabel"), this));
    layout->addStretch();
    layout->addWidget(closeButton, 0, Qt::AlignCenter);
}
