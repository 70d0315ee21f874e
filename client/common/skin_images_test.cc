// Every image a skin file or the code names is present in the skin folder
// and decodes: a missing one leaves an empty box where a window expects a
// picture, and only a log line says so.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <set>
#include <string>

#include "client/common/skin_images.h"
#include "ui/resource_folder.h"

namespace tavrin {
namespace {

QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Image names in a text: any "<x>image" property of a skin, the file='...'
// of an image description, or a quoted relative .png path in the code.
std::set<QString> ImagesNamedIn(const QString& text) {
  std::set<QString> names;
  static const QRegularExpression property(
      R"re(<property name="[a-z0-9]*image" stdset="0"><string>([^<]+)</string>)re");
  static const QRegularExpression described(R"re(file='([^']+)')re");
  static const QRegularExpression literal(R"re("((?:bg|tree|tab|img)[/\\][A-Za-z0-9_/\\]+\.(?:png|jpg))")re");
  static const QRegularExpression path(R"re(^[A-Za-z0-9_./\\-]+\.(?:png|jpg)$)re");
  for (const auto* re : {&property, &described, &literal}) {
    for (auto it = re->globalMatch(text); it.hasNext();) {
      QString name = it.next().captured(1);
      const auto file = described.match(name);  // a property holding a description
      if (file.hasMatch()) name = file.captured(1);
      // Only what reads as an image's path (not code building one, nor prose).
      if (path.match(name).hasMatch()) names.insert(name);
    }
  }
  return names;
}

// Files (excluding tests) under a source folder, by suffix.
QStringList SourcesIn(const QString& folder, const QStringList& patterns) {
  QStringList out;
  for (QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    if (!path.endsWith("_test.cc")) out << path;
  }
  return out;
}

class SkinImagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetResourceFolder(TAVRIN_SKIN_DIR); }

  // The name resolves to a readable image; the failure names its source.
  static void ExpectLoads(const QString& name, const QString& from) {
    const QString path = ui::ResolveResourcePath(name);
    QImage image;
    EXPECT_TRUE(image.load(path)) << name.toStdString() << " (named by " << from.toStdString()
                                  << ") does not load from " << path.toStdString();
  }
};

TEST_F(SkinImagesTest, EveryImageASkinNamesLoads) {
  const QStringList skins = QDir(TAVRIN_SKIN_DIR).entryList({"*.xml"}, QDir::Files);
  ASSERT_FALSE(skins.isEmpty());
  int named = 0;
  for (const QString& skin : skins) {
    for (const QString& name : ImagesNamedIn(ReadAll(QDir(TAVRIN_SKIN_DIR).filePath(skin)))) {
      ExpectLoads(name, skin);
      ++named;
    }
  }
  EXPECT_GT(named, 0) << "no skin names an image: the pattern no longer matches the skins";
}

TEST_F(SkinImagesTest, EveryImageTheCodeNamesLoads) {
  for (const std::string& name : skin_images::AllNamedInCode())
    ExpectLoads(QString::fromStdString(name), "client/common/skin_images.h");
  // Names written out in the code rather than taken from skin_images.h (an
  // image description handed to a control, for one).
  for (const char* folder : {"client", "ui"}) {
    const QString root = QDir(TAVRIN_SOURCE_DIR).filePath(folder);
    for (const QString& source : SourcesIn(root, {"*.cc", "*.h"}))
      for (const QString& name : ImagesNamedIn(ReadAll(source))) ExpectLoads(name, source);
  }
}

TEST_F(SkinImagesTest, ImagesHaveTheCellsTheirUsersCut) {
  struct Case {
    std::string name;
    QSize size;
  };
  // The tree cuts two 16x16 cells (normal, hot); the animations swap frames
  // in one control, so they must agree in size.
  const Case cases[] = {
      {skin_images::kTreeCollapsed, {32, 16}},
      {skin_images::kTreeExpanded, {32, 16}},
      {skin_images::LoadingFrame(1), {48, 48}},
      {skin_images::LoadingFrame(skin_images::kLoadingFrames), {48, 48}},
      {skin_images::RingFrameLeft(1), {40, 40}},
      {skin_images::RingFrameRight(skin_images::kRingFrames), {40, 40}},
  };
  for (const Case& c : cases) {
    QImage image(ui::ResolveResourcePath(QString::fromStdString(c.name)));
    EXPECT_EQ(image.size(), c.size) << c.name;
  }
  // Consecutive animation frames differ, or the animation stands still.
  QImage first(ui::ResolveResourcePath(QString::fromStdString(skin_images::LoadingFrame(1))));
  QImage second(ui::ResolveResourcePath(QString::fromStdString(skin_images::LoadingFrame(2))));
  EXPECT_NE(first, second);
}

TEST(SkinImageNames, PatternsFindEveryKindOfReference) {
  const QString text = R"(<property name="bkimage" stdset="0"><string>bg/a.png</string></property>
    <property name="thumb1hotimage" stdset="0"><string>file='bg/b.png' source='0,0,10,10'</string></property>
    folderattr="normalimage=&quot;x&quot; hotimage=\"file='tree/c.png' source='16,0,32,16'\""
    SetBkImage("tab\\d.png"); const char kName[] = "bg/e.jpg"; "not/an/image.png")";
  const std::set<QString> expected{"bg/a.png", "bg/b.png", "tree/c.png", "tab\\\\d.png", "bg/e.jpg"};
  EXPECT_EQ(ImagesNamedIn(text), expected);
}

}  // namespace
}  // namespace tavrin
