#pragma once

#include <QColor>
#include <QPushButton>

class QEnterEvent;
class QEvent;
class QGraphicsOpacityEffect;

// A push button that fades and recolours itself while the pointer is over it. Colours reach the screen by
// rewriting the rgba() declarations of the button's own style sheet, opacity through a graphics effect.
class SemiTransparentButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool bAnimateTransparency READ bAnimateTransparency WRITE setAnimateTransparency)
    Q_PROPERTY(bool bAnimateTextColor READ bAnimateTextColor WRITE setAnimateTextColor)
    Q_PROPERTY(bool bAnimateBackgroundColor READ bAnimateBackgroundColor WRITE setAnimateBackgroundColor)
    Q_PROPERTY(double transparency READ transparency WRITE setTransparency)
    Q_PROPERTY(double startTransparency READ startTransparency WRITE setStartTransparency)
    Q_PROPERTY(double endTransparency READ endTransparency WRITE setEndTransparency)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor startTextColor READ startTextColor WRITE setStartTextColor)
    Q_PROPERTY(QColor endTextColor READ endTextColor WRITE setEndTextColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor startBackgroundColor READ startBackgroundColor WRITE setStartBackgroundColor)
    Q_PROPERTY(QColor endBackgroundColor READ endBackgroundColor WRITE setEndBackgroundColor)

public:
    explicit SemiTransparentButton(QWidget* parent = nullptr);
    ~SemiTransparentButton() override;

    bool bAnimateTransparency() const { return m_bAnimateTransparency; }
    void setAnimateTransparency(bool value) { m_bAnimateTransparency = value; }
    bool bAnimateTextColor() const { return m_bAnimateTextColor; }
    void setAnimateTextColor(bool value) { m_bAnimateTextColor = value; }
    bool bAnimateBackgroundColor() const { return m_bAnimateBackgroundColor; }
    void setAnimateBackgroundColor(bool value) { m_bAnimateBackgroundColor = value; }

    double transparency() const { return m_transparency; }
    void setTransparency(double value);
    double startTransparency() const { return m_startTransparency; }
    void setStartTransparency(double value) { m_startTransparency = value; }
    double endTransparency() const { return m_endTransparency; }
    void setEndTransparency(double value) { m_endTransparency = value; }

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    QColor startTextColor() const { return m_startTextColor; }
    void setStartTextColor(const QColor& color) { m_startTextColor = color; }
    QColor endTextColor() const { return m_endTextColor; }
    void setEndTextColor(const QColor& color) { m_endTextColor = color; }

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor startBackgroundColor() const { return m_startBackgroundColor; }
    void setStartBackgroundColor(const QColor& color) { m_startBackgroundColor = color; }
    QColor endBackgroundColor() const { return m_endBackgroundColor; }
    void setEndBackgroundColor(const QColor& color) { m_endBackgroundColor = color; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void startTransparencyAnimation(double from, double to);
    void startColorAnimation(const QByteArray& propertyName, const QColor& from, const QColor& to);

    bool m_bAnimateTransparency = false;
    bool m_bAnimateTextColor = false;
    bool m_bAnimateBackgroundColor = false;
    double m_transparency = 1.0;
    double m_startTransparency = 1.0;
    double m_endTransparency = 1.0;
    QColor m_textColor;
    QColor m_startTextColor;
    QColor m_endTextColor;
    QColor m_backgroundColor;
    QColor m_startBackgroundColor;
    QColor m_endBackgroundColor;
    QGraphicsOpacityEffect* opacityEffect = nullptr;
};
