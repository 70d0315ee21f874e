// Skin loading over QUiLoader.
#include "ui/skin_loader.h"

#include "base/qzt_log.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/container.h"
#include "ui/edit.h"
#include "ui/horizontal_layout.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/list_container_element.h"
#include "ui/option.h"
#include "ui/plain_control.h"
#include "ui/progress.h"
#include "ui/rich_edit.h"
#include "ui/slider.h"
#include "ui/tab_layout.h"
#include "ui/tree_view.h"
#include "ui/virtual_tree.h"
#include "ui/vertical_layout.h"
#include "ui/window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <functional>
#include <map>

namespace tavrin::ui {
namespace {

// Hands each dynamic property a skin set on a widget to its control as a SetAttribute call with
// text. A Bool property is passed as "true" or "false". An attribute the control rejects is logged
// and skipped, so loading goes on.
void ApplyDynamicProperties(QWidget* widget) {
  Control* control = Control::FromWidget(widget);
  if (!control) return;
  for (const QByteArray& name : widget->dynamicPropertyNames()) {
    if (name.startsWith("_q_")) continue;  // Qt's own bookkeeping
    const QVariant value = widget->property(name.constData());
    QString text = value.toString();
    if (value.typeId() == QMetaType::Bool) text = value.toBool() ? "true" : "false";
    if (!control->SetAttribute(name.toStdString(), text.toStdString()))
      QZT_LOG(1) << "ui: attribute " << name.constData() << " not taken by "
                 << widget->objectName().toStdString();
  }
}

}  // namespace

Control* SkinLoader::CreateBuiltin(const QString& className) {
  // Built once; Qt class names from designer files and the toolkit's own names both map to the
  // same controls, for example QRadioButton and Option to Option.
  static const std::map<QString, std::function<Control*()>> kinds = {
      {"QWidget", [] { return new Container; }},
      {"QFrame", [] { return new Container; }},
      {"Container", [] { return new Container; }},
      {"Control", [] { return new PlainControl; }},
      {"HorizontalLayout", [] { return new HorizontalLayout; }},
      {"VerticalLayout", [] { return new VerticalLayout; }},
      {"QLabel", [] { return new Label; }},
      {"Label", [] { return new Label; }},
      {"QPushButton", [] { return new Button; }},
      {"QToolButton", [] { return new Button; }},
      {"Button", [] { return new Button; }},
      {"QRadioButton", [] { return new Option; }},
      {"Option", [] { return new Option; }},
      {"QCheckBox", [] { return new CheckBox; }},
      {"CheckBox", [] { return new CheckBox; }},
      {"QLineEdit", [] { return new Edit; }},
      {"Edit", [] { return new Edit; }},
      {"QPlainTextEdit", [] { return new RichEdit; }},
      {"RichEdit", [] { return new RichEdit; }},
      {"QSlider", [] { return new Slider; }},
      {"Slider", [] { return new Slider; }},
      {"QProgressBar", [] { return new Progress; }},
      {"Progress", [] { return new Progress; }},
      {"QStackedWidget", [] { return new TabLayout; }},
      {"TabLayout", [] { return new TabLayout; }},
      {"List", [] { return new List; }},
      {"ListContainerElement", [] { return new ListContainerElement; }},
      {"TreeView", [] { return new TreeView; }},
      {"VirtualTree", [] { return new VirtualTree; }},
  };
  auto it = kinds.find(className);
  // An unknown class gives nullptr, which createWidget turns into a plain control.
  return it == kinds.end() ? nullptr : it->second();
}

QWidget* SkinLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  Control* control = nullptr;
  // The window's own factory is asked first, so it can supply a class or take over a built-in
  // name.
  if (window_) control = window_->CreateControl(className.toStdString());
  if (!control) control = CreateBuiltin(className);
  if (!control) {
    QZT_LOG(1) << "ui: unknown control class " << className.toStdString() << " for "
               << name.toStdString() << " - shown as a plain control";
    // An unknown class still gets a widget, so one bad element does not fail the whole skin.
    control = new PlainControl;
  }
  QWidget* widget = control->GetWidget();
  // The widget is created without a parent and only then put under the one QUiLoader passes.
  if (parent) widget->setParent(parent);
  // The object name lets code find the widget later, as findChild does with "authored" and
  // "filled".
  widget->setObjectName(name);
  return widget;
}

Control* SkinLoader::Load(const QString& path, QWidget* parent, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = "cannot open skin file " + path;
    return nullptr;
  }
  // QUiLoader resolves the file's relative references against its working directory, here the
  // skin's own folder.
  setWorkingDirectory(QFileInfo(path).absoluteDir());
  QWidget* root = load(&file, parent);
  if (!root) {
    *error = "cannot load skin file " + path + ": " + errorString();
    return nullptr;
  }
  QList<QWidget*> all = root->findChildren<QWidget*>();
  // The root goes first, then its descendants, so its attributes are applied too.
  all.prepend(root);
  // Every widget's attributes are applied before any container or list adopts children, so
  // adoption sees children already configured.
  for (QWidget* widget : all) ApplyDynamicProperties(widget);
  for (QWidget* widget : all) {
    if (auto* container = dynamic_cast<Container*>(widget)) container->AdoptChildren();
    else if (auto* list = dynamic_cast<List*>(widget)) list->AdoptChildren();
  }
  // The root's control is returned; its widget holds the loaded tree.
  return Control::FromWidget(root);
}

}  // namespace tavrin::ui
