#include "menudialog/menudialog.h"

#include "ui_menudialog.h"
#include "updater/updatergateway.h"
#include "widgets/semitransparentbutton.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPalette>

namespace {

// Runs the layouts inside a widget, innermost first, so that size changes below reach its hints now rather than
// when the posted layout requests arrive.
void activateLayoutsBelow(QWidget* widget)
{
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        activateLayoutsBelow(child);
    }
    if (QLayout* layout = widget->layout()) {
        layout->activate();
    }
}

} // namespace

MenuDialog::MenuDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::MenuDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // The form cannot carry this role: Designer forms know it only from Qt 6.6 on.
    QPalette checkBoxPalette = ui->showSpecialCheckBox->palette();
    checkBoxPalette.setColor(QPalette::Accent, Qt::white);
    ui->showSpecialCheckBox->setPalette(checkBoxPalette);
#endif
    connectControls();
    alignSettingsStatusLabel();
    ui->settingsStatusLabel->setVisible(false);
    ui->reportStatusLabel->setVisible(false);
    ui->changeInstallationPathButton->setVisible(false);
    updater = updaterInstance();
}

MenuDialog::~MenuDialog()
{
    delete ui;
}

void MenuDialog::connectControls()
{
    connect(ui->closeButton, &QPushButton::clicked, this, [this] { setVisible(false); });
    connect(ui->attachFileButton, &QPushButton::clicked, this, &MenuDialog::attachFiles);
    connect(ui->sendReportButton, &QPushButton::clicked, this, &MenuDialog::sendReport);
    connect(ui->deleteSimulatorButton, &QPushButton::clicked, this, &MenuDialog::deleteSimulatorBtnHandler);
    connect(ui->checkFilesButton, &QPushButton::clicked, this, &MenuDialog::checkFilesBtnHandler);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    connect(ui->showSpecialCheckBox, &QCheckBox::checkStateChanged, this, &MenuDialog::showSpecialCheckBoxHandler);
#else
    connect(ui->showSpecialCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { showSpecialCheckBoxHandler(static_cast<Qt::CheckState>(state)); });
#endif
}

bool MenuDialog::openPage(int index)
{
    ui->stackedWidget->setCurrentIndex(index);
    fitToCurrentPage();
    if (index == settingsPage) {
        prepareSettingsPage();
        return true;
    }
    if (index != versionHistoryPage || versionHistoryBuilt) {
        return true;
    }
    if (buildVersionHistory()) {
        return true;
    }

    setVisible(false);
    emit warningWindowRequested("Не удалось загрузить список изменений. Попробуйте переустановить программу или "
                                "перезапустить её в условиях наличия доступа к интернету.");
    return false;
}

void MenuDialog::alignSettingsStatusLabel()
{
    // The status line sits straight in the page's layout, the rows above it in containers with margins of their own;
    // it wraps so that a long status stays readable at the page's width.
    const QMargins rowMargins = ui->horizontalLayout_2->contentsMargins();
    ui->settingsStatusLabel->setContentsMargins(rowMargins.left(), 0, rowMargins.right(), 0);
    ui->settingsStatusLabel->setWordWrap(true);
}

void MenuDialog::fitToCurrentPage()
{
    QWidget* page = ui->stackedWidget->widget(ui->stackedWidget->currentIndex());
    activateLayoutsBelow(page);
    QSize hint = page->minimumSizeHint();
    // The minimum hint counts one line of a word-wrapped label.
    if (page->hasHeightForWidth()) {
        hint.setHeight(qMax(hint.height(), page->heightForWidth(hint.width())));
    }
    const QSize size(hint.width(), ui->windowControlsFrame->height() + hint.height());
    setMinimumSize(size);
    setMaximumSize(size);
}

void MenuDialog::mousePressEvent(QMouseEvent* event)
{
    dragStartPosition = event->pos();
}

void MenuDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        move(pos() + event->pos() - dragStartPosition);
    }
}
