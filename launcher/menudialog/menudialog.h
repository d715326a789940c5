#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

class QDate;
class QJsonObject;
class QLayout;
class QMouseEvent;
class SemiTransparentButton;

namespace kvupd {
class KVUPD;
}

namespace Ui {
class MenuDialog;
}

// The launcher's second window: settings, bug report and version history on the pages of one frameless dialog.
// It talks to the main window only through its four signals.
class MenuDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MenuDialog(QWidget* parent = nullptr);
    ~MenuDialog() override;

    // The pages of the dialog's stacked widget.
    static constexpr int settingsPage = 0;
    static constexpr int bugReportPage = 1;
    static constexpr int versionHistoryPage = 2;

    // Shows one of the pages above and prepares it; false (and the dialog hidden) when the version history cannot
    // load.
    bool openPage(int index);
    // Hides the settings page's file check result, which no longer describes what is installed.
    void hideSettingsStatus();

signals:
    void warningWindowRequested(QString aText);
    void onRemovingSimulatorSucceed();
    // Answered by the main window through a direct connection; false when nothing is connected.
    bool isProgressStateIDLE();
    void reloadConfigRequired();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void connectControls();
    void alignSettingsStatusLabel();
    void fitToCurrentPage();

    // Settings page.
    void prepareSettingsPage();
    void checkFilesBtnHandler();
    void deleteSimulatorBtnHandler();
    void showSpecialCheckBoxHandler(Qt::CheckState state);
    void setSettingsActionsEnabled(bool enabled);
    void showSettingsStatus(const QString& text);
    void showInstallation(const QString& sizeText, const QString& path);
    void fitPathFieldToText();
    bool confirmRemoval() const;

    // Bug report page.
    void attachFiles();
    void sendReport();

    // Version history page.
    bool buildVersionHistory();
    bool buildVersionPage(const QString& version);
    SemiTransparentButton* addVersionButton(const QString& version, QWidget* page);
    void selectVersion(SemiTransparentButton* button, QWidget* page);
    static void addHeadingLabel(QLayout* layout, const QString& text);
    static void addDateLabel(QLayout* layout, const QDate& date, bool bullet);
    static bool addEntryLabels(const QJsonObject& object, const QString& key, QLayout* layout, bool bullet);

    bool versionHistoryBuilt = false;
    Ui::MenuDialog* ui = nullptr;
    SemiTransparentButton* selectedVersionButton = nullptr;
    QPoint dragStartPosition;
    QStringList attachedFiles;
    kvupd::KVUPD* updater = nullptr;
};
