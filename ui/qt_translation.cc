// Keeps one translator of Qt's own texts installed, for the current
// user-interface language.
#include "ui/qt_translation.h"

#include "base/qzt_log.h"
#include "ui/window_message.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTranslator>

#include <memory>

namespace tavrin::ui {
namespace {

const char* QtCatalogueFor(unsigned langId) {
  switch (langId) {
    // Only these languages map to a Qt catalogue; every other one gets nullptr.
    case kLangSpanish: return "qtbase_es";
    case kLangChinese: return "qtbase_zh_CN";
    default: return nullptr;
  }
}

}  // namespace

bool LoadQtTranslation(unsigned langId) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return false;
  // One per application: a new application object starts without any.
  static QCoreApplication* installedIn = nullptr;
  static std::unique_ptr<QTranslator> installed;
  static unsigned installedLang = kLangEnglish;
  // A new application object has no translator, so the one held for the old application is dropped
  // and English is assumed.
  if (installedIn != app) {
    installed.reset();
    installedIn = app;
    installedLang = kLangEnglish;
  }
  const char* catalogue = QtCatalogueFor(langId);
  // Asking again for the installed language does nothing and succeeds.
  if (installed && installedLang == langId) return true;
  // The old translator is removed before any new one is loaded, so a failed load leaves Qt in
  // English.
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed.reset();
  installedLang = kLangEnglish;
  // English needs no catalogue and succeeds; any other language without one fails.
  if (!catalogue) return langId == kLangEnglish;
  auto translator = std::make_unique<QTranslator>();
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Looked for in Qt's own translations folder; the failure is logged and nothing stays installed.
  if (!translator->load(QString::fromLatin1(catalogue), folder)) {
    QZT_LOG(1) << "ui: no translation " << catalogue << " of Qt's texts in " << folder.toStdString();
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  installedLang = langId;
  return true;
}

}  // namespace tavrin::ui
