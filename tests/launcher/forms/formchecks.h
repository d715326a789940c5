#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QObject;
class QWidget;

// Checks shared by the tests of the Designer forms. Each returns an empty string when the check holds and a
// description of the first difference otherwise, so that the caller can QVERIFY2 on it.
namespace formchecks {

// The object called `name` below `root` (or root itself); null when there is none or more than one.
QObject* findUnique(QObject* root, const QString& name);

// `name` is an object of class `className` held by `container` at `place`. The container is the layout that
// holds a widget or a child layout, the widget a layout is installed on, or the parent of a widget outside any
// layout (the stacked widget of a page). Places: "i" for an item of a box layout or a page of a stacked widget,
// "row,column[,rowSpan,columnSpan]" in a grid, "row" in the label column of a form layout; empty for none.
QString checkPlace(QObject* root, const QString& name, const QString& className, const QString& container,
                   const QString& place, int alignment);

// Compares one property of the object called `name` with `expected`.
QString checkProperty(QObject* root, const QString& name, const QByteArray& property, const QVariant& expected);

// Compares the twelve properties of an animated button with `written`; those it does not name must still hold
// the values of a freshly constructed button. An opacity effect must be installed exactly when `transparency`
// was written, at that opacity.
QString checkButtonSettings(QObject* root, const QString& name, const QVariantMap& written);

// Every url(...) in the style sheets of root and its child widgets, as "objectName: path".
QStringList styleSheetUrls(QWidget* root);

// Runs uic on `uiFile` and checks that every animated button gets its style sheet before any property write,
// and its property writes in the order of the button's property indices.
QString checkButtonWriteOrder(const QString& uiFile);

// The icon of the button called `name` drawn at the resource's own size equals the resource image.
QString checkButtonIcon(QObject* root, const QString& name, const QString& resource);

// Tables of cases for the checks above: the columns of each and a row. Each test function fetches the row's
// values itself and passes them to its check.
void addPlaceColumns();
void addPlace(const char* name, const QString& className, const char* container, const char* place,
              Qt::Alignment alignment = {});

void addPropertyColumns();
void addProperty(const char* name, const char* property, const QVariant& expected);

void addButtonSettingsColumns();
void addButtonIconColumns();

} // namespace formchecks
