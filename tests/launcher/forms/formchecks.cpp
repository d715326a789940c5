/*
 * Compares a widget tree built from a Designer form with expected values and words the first
 * mismatch for a test's failure message. The checks on live objects look their target up through
 * findUnique() and then test one condition after another, so later steps can rely on earlier ones.
 * The order of property writes leaves no trace in a finished widget, so that check runs uic and
 * reads the generated code instead. The functions at the end declare the data columns, which must
 * exist before a row is added, and rows must stream their values in the same order and with the
 * same types.
 */
#include "formchecks.h"

#include "widgets/semitransparentbutton.h"

#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QMetaProperty>
#include <QProcess>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QWidget>
#include <QtTest>

namespace formchecks {

namespace {

// Used only for failure messages. Colours keep their alpha, so opaque red reads #ffff0000, and
// sizes are handled apart because QVariant has no text conversion for them.
QString describe(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QColor>()) {
        return value.value<QColor>().name(QColor::HexArgb);
    }
    if (value.metaType() == QMetaType::fromType<QSize>()) {
        const QSize size = value.toSize();
        return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
    }
    const QString text = value.toString();
    if (!text.isEmpty()) {
        return text;
    }
    // Flags have no text of their own.
    bool isNumber = false;
    // A value that converts to a number is shown in hexadecimal, 132 as 0x84. Anything else falls
    // back to its type name, which is also how an empty string appears: QString.
    const int number = value.toInt(&isNumber);
    return isNumber ? QStringLiteral("0x%1").arg(number, 0, 16) : QString::fromLatin1(value.typeName());
}

// Layout item that holds `object` (a widget or a layout) in `layout`, or -1.
int itemIndex(QLayout* layout, QObject* object)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Only direct items are searched, so a widget inside a nested layout is not found. A
        // spacer has neither widget nor layout and cannot match.
        if (item->widget() == object || item->layout() == object) {
            return i;
        }
    }
    return -1;
}

// The index must be valid for the layout, as one found by itemIndex() is.
QString placeInLayout(QLayout* layout, int index)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // Single cells use the short form: row 2, column 1 is "2,1", and the same cell spanning
        // two columns is "2,1,1,2".
        if (rowSpan == 1 && columnSpan == 1) {
            return QStringLiteral("%1,%2").arg(row).arg(column);
        }
        return QStringLiteral("%1,%2,%3,%4").arg(row).arg(column).arg(rowSpan).arg(columnSpan);
    }
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        int row = 0;
        QFormLayout::ItemRole role = QFormLayout::LabelRole;
        form->getItemPosition(index, &row, &role);
        // The added text keeps a field or spanning item from equaling a plain row number, so
        // checkPlace() reports it.
        return role == QFormLayout::LabelRole ? QString::number(row) : QStringLiteral("%1 (not a label)").arg(row);
    }
    // Spacers count as items too, so adding one before a widget moves its place.
    return QString::number(index);
}

} // namespace

QObject* findUnique(QObject* root, const QString& name)
{
    if (root->objectName() == name) {
        return root;
    }
    // findChildren() searches all levels but leaves out root itself, hence the comparison above.
    const QList<QObject*> found = root->findChildren<QObject*>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

QString checkPlace(QObject* root, const QString& name, const QString& className, const QString& container,
                   const QString& place, int alignment)
{
    QObject* object = findUnique(root, name);
    if (!object) {
        return QStringLiteral("no single object named %1").arg(name);
    }
    // The name must be that of the object's own class; an instance of a derived class is refused.
    if (QString::fromLatin1(object->metaObject()->className()) != className) {
        return QStringLiteral("%1 is a %2").arg(name, QString::fromLatin1(object->metaObject()->className()));
    }
    QObject* holder = findUnique(root, container);
    if (!holder) {
        return QStringLiteral("no single container named %1").arg(container);
    }
    if (auto* layout = qobject_cast<QLayout*>(holder)) {
        const int index = itemIndex(layout, object);
        if (index < 0) {
            return QStringLiteral("%1 is not in %2").arg(name, container);
        }
        const QString actualPlace = placeInLayout(layout, index);
        if (actualPlace != place) {
            return QStringLiteral("%1 is at %2 of %3").arg(name, actualPlace, container);
        }
        // Alignment belongs to the layout item, not to the widget, so it is compared only in this
        // branch. Zero means that none was set.
        const int actualAlignment = static_cast<int>(layout->itemAt(index)->alignment());
        if (actualAlignment != alignment) {
            return QStringLiteral("%1 has alignment 0x%2").arg(name).arg(actualAlignment, 0, 16);
        }
        return {};
    }
    auto* holderWidget = qobject_cast<QWidget*>(holder);
    // This accepts only the layout installed on the widget. For a nested layout, the container to
    // name is its parent layout.
    if (auto* layout = qobject_cast<QLayout*>(object)) {
        return holderWidget && holderWidget->layout() == layout
            ? QString()
            : QStringLiteral("%1 is not the layout of %2").arg(name, container);
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->parentWidget() != holderWidget) {
        return QStringLiteral("%1 is not a child widget of %2").arg(name, container);
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(holderWidget)) {
        // indexOf() gives -1 for a child of the stack that is not one of its pages, which then
        // differs from any page number.
        const QString actualPlace = QString::number(stack->indexOf(widget));
        return actualPlace == place ? QString()
                                    : QStringLiteral("%1 is page %2 of %3").arg(name, actualPlace, container);
    }
    return {};
}

QString checkProperty(QObject* root, const QString& name, const QByteArray& property, const QVariant& expected)
{
    QObject* object = findUnique(root, name);
    if (!object) {
        return QStringLiteral("no single object named %1").arg(name);
    }
    // property() returns an invalid value for an unknown name, so a misspelled property is
    // reported as missing and not as a wrong value.
    const QVariant actual = object->property(property.constData());
    if (!actual.isValid()) {
        return QStringLiteral("%1 has no property %2").arg(name, QString::fromLatin1(property));
    }
    // Numbers of different types compare by value, but the string "5" does not equal the number 5,
    // so `expected` should have the property's type.
    if (actual != expected) {
        return QStringLiteral("%1.%2 is %3, expected %4")
            .arg(name, QString::fromLatin1(property), describe(actual), describe(expected));
    }
    return {};
}

QString checkButtonSettings(QObject* root, const QString& name, const QVariantMap& written)
{
    auto* button = qobject_cast<SemiTransparentButton*>(findUnique(root, name));
    if (!button) {
        return QStringLiteral("no single animated button named %1").arg(name);
    }
    // Supplies the defaults for properties absent from `written`, so they need not be listed again
    // in the tests.
    const SemiTransparentButton fresh;
    const QMetaObject* meta = &SemiTransparentButton::staticMetaObject;
    for (const QString& key : written.keys()) {
        // An unknown name has index -1 and an inherited property lies below the offset, so one
        // comparison refuses both. Without it a mistyped key would go unnoticed, since the loop
        // below visits only real properties.
        if (meta->indexOfProperty(key.toLatin1().constData()) < meta->propertyOffset()) {
            return QStringLiteral("%1 is not a property of the animated button").arg(key);
        }
    }
    // Starting at the offset skips inherited properties such as objectName, which differ between
    // the two buttons anyway.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString key = QString::fromLatin1(property.name());
        const QVariant expected = written.contains(key) ? written.value(key) : property.read(&fresh);
        const QVariant actual = property.read(button);
        if (actual != expected) {
            return QStringLiteral("%1.%2 is %3, expected %4%5")
                .arg(name, key, describe(actual), describe(expected),
                     written.contains(key) ? QString() : QStringLiteral(" (not written by the form)"));
        }
    }
    // The loop above compares stored property values; this looks at the effect that actually draws
    // the opacity. The cast also gives null for an effect of another kind.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (written.contains(QStringLiteral("transparency"))) {
        if (!effect) {
            return QStringLiteral("%1 has no opacity effect").arg(name);
        }
        // The tolerance absorbs floating-point rounding, such as 0.1 + 0.2 against 0.3.
        if (!qFuzzyCompare(effect->opacity(), written.value(QStringLiteral("transparency")).toDouble())) {
            return QStringLiteral("%1 is drawn at opacity %2").arg(name).arg(effect->opacity());
        }
    } else if (button->graphicsEffect()) {
        return QStringLiteral("%1 has a graphics effect though its transparency was never written").arg(name);
    }
    return {};
}

QStringList styleSheetUrls(QWidget* root)
{
    // Captures everything up to the first closing parenthesis. Surrounding spaces are trimmed
    // later, but quotes stay in the result.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren() does not return root, whose own sheet has to be searched too.
    widgets.prepend(root);
    QStringList urls;
    for (QWidget* widget : widgets) {
        // styleSheet() holds only what was set on that widget, so an inherited sheet is not listed
        // again for its children. Repeated paths are kept.
        for (const QRegularExpressionMatch& match : url.globalMatch(widget->styleSheet())) {
            urls << widget->objectName() + QStringLiteral(": ") + match.captured(1).trimmed();
        }
    }
    return urls;
}

QString checkButtonWriteOrder(const QString& uiFile)
{
    QProcess uic;
    uic.start(QStringLiteral(KORVANE_UIC_EXECUTABLE), {uiFile});
    // The wait also fails when uic cannot be started or runs longer than 30 seconds. The exit code
    // has meaning only after a normal exit, so it is tested last.
    if (!uic.waitForFinished(30000) || uic.exitStatus() != QProcess::NormalExit || uic.exitCode() != 0) {
        return QStringLiteral("uic failed on %1: %2").arg(uiFile, QString::fromLocal8Bit(uic.readAllStandardError()));
    }
    const QStringList lines = QString::fromUtf8(uic.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Matches a line such as `okButton = new SemiTransparentButton(frame);` and captures okButton,
    // the variable the later writes go through.
    static const QRegularExpression creation(QStringLiteral("^\\s*(\\w+) = new SemiTransparentButton\\("));
    const QMetaObject* meta = &SemiTransparentButton::staticMetaObject;
    int buttons = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch created = creation.match(line);
        if (!created.hasMatch()) {
            continue;
        }
        ++buttons;
        const QString name = created.captured(1);
        // For `okButton->setProperty("color", ...)` the captures are setProperty and color. The
        // anchor at the line start keeps okButton from matching inside a longer variable name.
        const QRegularExpression write(QStringLiteral("^\\s*%1->(setStyleSheet|setProperty)\\(\"?(\\w*)").arg(name));
        bool sheetSeen = false;
        // The index of the latest property write; -1 means that there has been none yet.
        int lastIndex = -1;
        for (const QString& candidate : lines) {
            const QRegularExpressionMatch match = write.match(candidate);
            if (!match.hasMatch()) {
                continue;
            }
            if (match.captured(1) == QLatin1String("setStyleSheet")) {
                if (lastIndex >= 0) {
                    return QStringLiteral("%1 gets its style sheet after a property write").arg(name);
                }
                sheetSeen = true;
                continue;
            }
            const int index = meta->indexOfProperty(match.captured(2).toLatin1().constData());
            if (!sheetSeen) {
                return QStringLiteral("%1 writes %2 before its style sheet").arg(name, match.captured(2));
            }
            // Indices must rise strictly: after 40 and 42, a write of 41 fails, and so does a
            // second 42. An unknown property has index -1, which is never above lastIndex, so it
            // is refused here as well.
            if (index <= lastIndex) {
                return QStringLiteral("%1 writes %2 out of the property order").arg(name, match.captured(2));
            }
            lastIndex = index;
        }
    }
    // Finding no button is a failure; otherwise a form without any, or output the pattern does not
    // match, would pass with nothing checked.
    return buttons > 0 ? QString() : QStringLiteral("uic made no animated button from %1").arg(uiFile);
}

QString checkButtonIcon(QObject* root, const QString& name, const QString& resource)
{
    auto* button = qobject_cast<QAbstractButton*>(findUnique(root, name));
    if (!button) {
        return QStringLiteral("no single button named %1").arg(name);
    }
    const QImage expected(resource);
    // Tested first because a null image has size zero, and the empty pixmap drawn at that size
    // would compare equal to it.
    if (expected.isNull()) {
        return QStringLiteral("%1 does not load").arg(resource);
    }
    const QImage drawn = button->icon().pixmap(expected.size(), QIcon::Normal, QIcon::Off).toImage();
    // Images in different formats compare unequal even when they look the same, and the trip
    // through a pixmap can change the format, so both are converted.
    if (drawn.convertToFormat(QImage::Format_ARGB32) != expected.convertToFormat(QImage::Format_ARGB32)) {
        return QStringLiteral("%1 does not show %2").arg(name, resource);
    }
    return {};
}

void addPlaceColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("alignment");
}

void addPlace(const char* name, const QString& className, const char* container, const char* place,
              Qt::Alignment alignment)
{
    // The object name is also the row's tag. The alignment is cast because a streamed value must
    // have exactly the type of its column, here int.
    QTest::newRow(name) << QString::fromLatin1(name) << className << QString::fromLatin1(container)
                        << QString::fromLatin1(place) << static_cast<int>(alignment);
}

void addPropertyColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
}

void addProperty(const char* name, const char* property, const QVariant& expected)
{
    // The tag joins object and property, as in okButton.color, which tells apart several rows for
    // the same object.
    QTest::addRow("%s.%s", name, property) << QString::fromLatin1(name) << QByteArray(property) << expected;
}

void addButtonSettingsColumns()
{
    QTest::addColumn<QString>("name");
    // Maps property names to values; checkButtonSettings() accepts as keys only properties that
    // the animated button declares itself.
    QTest::addColumn<QVariantMap>("written");
}

void addButtonIconColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resource");
}

} // namespace formchecks
