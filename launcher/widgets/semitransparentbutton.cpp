#include "widgets/semitransparentbutton.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QRegularExpression>

namespace {

constexpr int animationDurationMs = 200;

QString rgbaDeclaration(const QString& pattern, const QColor& color)
{
    return pattern.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Unparented: the animation deletes itself when it stops, also when the button goes away first.
void startPropertyAnimation(QObject* target, const QByteArray& propertyName, const QVariant& from, const QVariant& to)
{
    auto* animation = new QPropertyAnimation(target, propertyName);
    animation->setDuration(animationDurationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

SemiTransparentButton::SemiTransparentButton(QWidget* parent)
    : QPushButton(parent)
    , m_textColor(Qt::black)
    , opacityEffect(new QGraphicsOpacityEffect(this))
{
    setTextColor(QColor(255, 255, 255, 125));
}

SemiTransparentButton::~SemiTransparentButton() = default;

void SemiTransparentButton::setTransparency(double value)
{
    m_transparency = value;
    opacityEffect->setOpacity(value);
    setGraphicsEffect(opacityEffect);
}

void SemiTransparentButton::setTextColor(const QColor& color)
{
    // The look-behind keeps background declarations out of the text colour rewrite.
    static const QRegularExpression textColorDeclaration(
        QStringLiteral("(?<!background-)color:\\s*rgba\\([^\\)]+\\);"));
    m_textColor = color;
    QString sheet = styleSheet();
    sheet.replace(textColorDeclaration, rgbaDeclaration(QStringLiteral("color: rgba(%1, %2, %3, %4);"), color));
    setStyleSheet(sheet);
}

void SemiTransparentButton::setBackgroundColor(const QColor& color)
{
    static const QRegularExpression backgroundDeclaration(QStringLiteral("background-color:\\s*rgba\\([^\\)]+\\);"));
    m_backgroundColor = color;
    QString sheet = styleSheet();
    sheet.replace(backgroundDeclaration,
                  rgbaDeclaration(QStringLiteral("background-color: rgba(%1, %2, %3, %4);"), color));
    setStyleSheet(sheet);
}

void SemiTransparentButton::enterEvent(QEnterEvent*)
{
    if (!isEnabled()) {
        return;
    }
    if (m_bAnimateTransparency) {
        startTransparencyAnimation(m_startTransparency, m_endTransparency);
    }
    if (m_bAnimateTextColor) {
        startColorAnimation(QByteArrayLiteral("textColor"), m_startTextColor, m_endTextColor);
    }
    if (m_bAnimateBackgroundColor) {
        startColorAnimation(QByteArrayLiteral("backgroundColor"), m_startBackgroundColor, m_endBackgroundColor);
    }
}

void SemiTransparentButton::leaveEvent(QEvent*)
{
    if (!isEnabled()) {
        return;
    }
    if (m_bAnimateTransparency) {
        startTransparencyAnimation(m_endTransparency, m_startTransparency);
    }
    if (m_bAnimateTextColor) {
        startColorAnimation(QByteArrayLiteral("textColor"), m_endTextColor, m_startTextColor);
    }
    if (m_bAnimateBackgroundColor) {
        startColorAnimation(QByteArrayLiteral("backgroundColor"), m_endBackgroundColor, m_startBackgroundColor);
    }
}

void SemiTransparentButton::startTransparencyAnimation(double from, double to)
{
    startPropertyAnimation(this, QByteArrayLiteral("transparency"), QVariant::fromValue(from), QVariant::fromValue(to));
}

void SemiTransparentButton::startColorAnimation(const QByteArray& propertyName, const QColor& from, const QColor& to)
{
    startPropertyAnimation(this, propertyName, QVariant::fromValue(from), QVariant::fromValue(to));
}
