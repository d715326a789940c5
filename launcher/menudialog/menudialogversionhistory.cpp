#include "menudialog/menudialog.h"

#include "descriptions/descriptionsfile.h"
#include "ui_menudialog.h"
#include "updater/kvupd.h"
#include "updater/updatergateway.h"
#include "widgets/semitransparentbutton.h"
#include "widgets/styles.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

const QString bulletPrefix = QStringLiteral("• ");

void addTextLabel(QLayout* layout, const QString& text, const QString& style)
{
    auto* label = new QLabel;
    label->setText(text);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    layout->addWidget(label);
}

// Greatest first in the order the version selector uses; keys that are not versions last, in descending text
// order, as are versions that order equal ("1.0" and "1.0.0").
QStringList greatestVersionFirst(const QStringList& keys)
{
    std::vector<std::pair<SemanticVersion, QString>> versions;
    versions.reserve(keys.size());
    for (const QString& key : keys) {
        versions.emplace_back(SemanticVersion(key.toStdString()), key);
    }
    std::sort(versions.begin(), versions.end(), [](const auto& left, const auto& right) {
        if (left.first.isValid() != right.first.isValid()) {
            return left.first.isValid();
        }
        if (left.first.isValid() && !(left.first == right.first)) {
            return right.first < left.first;
        }
        return left.second > right.second;
    });
    QStringList ordered;
    ordered.reserve(keys.size());
    for (const auto& version : versions) {
        ordered.append(version.second);
    }
    return ordered;
}

} // namespace

bool MenuDialog::buildVersionHistory()
{
    const std::optional<QStringList> versions = descriptionsFile().versions();
    if (!versions) {
        return false;
    }

    bool ok = true;
    const QStringList ordered = greatestVersionFirst(*versions);
    for (auto version = ordered.cbegin(); ok && version != ordered.cend(); ++version) {
        ok = buildVersionPage(*version);
    }

    const auto buttons = ui->versionButtonsFrame->findChildren<SemiTransparentButton*>(Qt::FindDirectChildrenOnly);
    if (!buttons.isEmpty()) {
        buttons.first()->setTransparency(1.0);
        buttons.first()->animateClick();
    }
    versionHistoryBuilt = true;
    return ok;
}

bool MenuDialog::buildVersionPage(const QString& version)
{
    const std::optional<QJsonValue> entry = descriptionsFile().description(version);
    if (!entry) {
        return false;
    }
    const QJsonObject object = entry->toObject();
    const std::optional<QDate> date = versionReleaseDate(version);
    const bool hasList = object.contains("features") || object.contains("changes") || object.contains("fixes");
    if (!hasList && !date) {
        return false;
    }

    auto* page = new QWidget;
    addVersionButton(version, page);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scrollArea = new QScrollArea;
    scrollArea->setStyleSheet(scrollAreaStyle + scrollBarStyle);
    scrollArea->setMinimumHeight(250);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(15, 0, 0, 0);
    contentLayout->setAlignment(Qt::AlignTop);

    if (date && date->isValid()) {
        addHeadingLabel(contentLayout, "Дата выпуска");
        addDateLabel(contentLayout, *date, true);
    }
    const std::array<std::pair<QString, QString>, 3> sections{{
        {"features", "Добавленные функции"},
        {"changes", "Изменения"},
        {"fixes", "Исправления"},
    }};
    for (const auto& [key, heading] : sections) {
        const QJsonValue list = object.value(key);
        if (list.isArray() && !list.toArray().isEmpty()) {
            addHeadingLabel(contentLayout, heading);
            addEntryLabels(object, key, contentLayout, true);
        }
    }

    scrollArea->setWidget(content);
    scrollArea->setWidgetResizable(true);
    pageLayout->addWidget(scrollArea);
    ui->descriptionStackedWidget->addWidget(page);
    return true;
}

SemiTransparentButton* MenuDialog::addVersionButton(const QString& version, QWidget* page)
{
    auto* button = new SemiTransparentButton;
    button->setStyleSheet(versionButtonStyle);
    button->setAnimateTransparency(true);
    button->setTransparency(0.5);
    button->setStartTransparency(0.5);
    button->setEndTransparency(1.0);
    button->setText(version);
    ui->versionButtonsFrame->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button, page] { selectVersion(button, page); });
    return button;
}

void MenuDialog::selectVersion(SemiTransparentButton* button, QWidget* page)
{
    ui->descriptionStackedWidget->setCurrentWidget(page);
    if (selectedVersionButton) {
        selectedVersionButton->setStyleSheet(versionButtonStyle);
        selectedVersionButton->setEnabled(true);
        selectedVersionButton->setTransparency(0.5);
    }
    selectedVersionButton = button;
    button->setStyleSheet(button->styleSheet() + selectedVersionButtonStyle);
    button->setEnabled(false);
}

void MenuDialog::addHeadingLabel(QLayout* layout, const QString& text)
{
    auto* label = new QLabel;
    label->setStyleSheet(headingLabelStyle);
    label->setText(text);
    layout->addWidget(label);
}

void MenuDialog::addDateLabel(QLayout* layout, const QDate& date, bool bullet)
{
    if (!date.isValid()) {
        qDebug("Passed date is null or not valid");
        return;
    }
    const QString text = date.toString(Qt::TextDate);
    addTextLabel(layout, bullet ? bulletPrefix + text : text, dateLabelStyle);
}

bool MenuDialog::addEntryLabels(const QJsonObject& object, const QString& key, QLayout* layout, bool bullet)
{
    if (!object.keys().contains(key)) {
        return false;
    }
    const QString prefix = bullet ? bulletPrefix : QString();
    const QJsonArray entries = object.value(key).toArray();
    for (const QJsonValue& entry : entries) {
        addTextLabel(layout, prefix + entry.toString(), textLabelStyle);
    }
    return true;
}
