// String table: the three language files of client/strings, built into the
// library as resources and parsed once, on first use.
#include "ui/string_table.h"

#include "base/qzt_log.h"
#include "ui/qt_translation.h"
#include "ui/window_message.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <map>
#include <mutex>

// Called from outside any namespace, which Q_INIT_RESOURCE needs.
static void InitStringResources() { Q_INIT_RESOURCE(tavrin_strings); }

namespace tavrin::ui {
namespace {

using Table = std::map<int, std::string>;

// Chinese until SetUILanguage is called; atomic so any thread may read the current language.
std::atomic<unsigned> gLanguage{kLangChinese};

// Lines are "id<TAB>text"; "\n", "\t" and "\\" in the text are escapes.
Table ParseFile(const QString& path) {
  Table table;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    QZT_LOG(1) << "ui: cannot open string table " << path.toStdString();
    return table;
  }
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    // Blank lines and lines starting with '#' are skipped.
    if (line.isEmpty() || line.startsWith('#')) continue;
    const int tab = line.indexOf('\t');
    bool ok = false;
    const int id = line.left(tab).toInt(&ok);
    // Lines without a tab, or whose id is not a number, are skipped.
    if (tab < 0 || !ok) continue;
    QString text;
    const QString raw = line.mid(tab + 1);
    for (int i = 0; i < raw.size(); ++i) {
      // "a\\nb" yields a newline between a and b, an unknown escape such as "\q" keeps just q, and
      // a lone final backslash is kept as it is.
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const QChar c = raw[++i];
        text += c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
      } else {
        text += raw[i];
      }
    }
    // For a repeated id the later line wins.
    table[id] = text.toStdString();
  }
  return table;
}

const Table& TableFor(unsigned langId) {
  static std::once_flag once;
  static std::map<unsigned, Table> tables;
  // All three files are parsed once, under call_once; the map is not changed afterwards, so the
  // references handed out stay valid.
  std::call_once(once, [] {
    InitStringResources();
    tables[kLangEnglish] = ParseFile(":/tavrin/strings/en.txt");
    tables[kLangChinese] = ParseFile(":/tavrin/strings/zh_CN.txt");
    tables[kLangSpanish] = ParseFile(":/tavrin/strings/es.txt");
  });
  auto it = tables.find(langId);
  // An unknown language id reads English; a file that failed to open gives an empty table, so
  // every lookup in it returns an empty string.
  return it == tables.end() ? tables.at(kLangEnglish) : it->second;
}

}  // namespace

void SetUILanguage(unsigned langId) {
  gLanguage = langId;
  LoadQtTranslation(langId);  // Qt's own dialogs and menus follow
}
unsigned GetUILanguage() { return gLanguage; }

std::string LoadString(int id) { return LoadString(id, gLanguage); }

std::string LoadString(int id, unsigned langId) {
  const Table& table = TableFor(langId);
  auto it = table.find(id);
  // An id absent from the table gives an empty string.
  return it == table.end() ? std::string() : it->second;
}

}  // namespace tavrin::ui
