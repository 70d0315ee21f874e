// The image cache against pictures a server may send: a picture too large
// for a message is refused from its header, and what the cache holds stays
// bounded however many pictures a page shows.
#include "ui/image_cache.h"
#include "ui/label.h"
#include "ui/resource_folder.h"
#include "ui/skin_image_names.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <filesystem>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace tavrin::ui {
namespace {

class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseTestData();
    ASSERT_TRUE(dir_.isValid());
  }
  // A solid picture saved as `name`; its absolute path.
  QString Picture(const QString& name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(ImageCacheTest, PicturesBeyondTheSideLimitAreRefused) {
  ImageCache& cache = ImageCache::Instance();
  const int limit = ImageCache::kMaxPictureSide;
  const struct {
    const char* name;
    int width, height;
    bool shown;
  } rows[] = {
      {"edge.png", limit, 4, true},
      {"edge.jpg", 4, limit, true},
      {"wide.png", limit + 1, 4, false},
      {"tall.jpg", 4, limit + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QPixmap* pixmap = cache.Get(Picture(row.name, row.width, row.height));
    EXPECT_EQ(pixmap != nullptr, row.shown);
    if (pixmap) EXPECT_EQ(pixmap->size(), QSize(row.width, row.height));
  }
}

// A page of pictures: the cache keeps the most recently shown ones within
// its limits, and a picture shown again after being dropped is read again.
TEST_F(ImageCacheTest, HeldPicturesStayWithinTheLimits) {
  ImageCache::Limits limits;
  limits.maxBytes = 5 * 100 * 100 * 4;  // five 100x100 pictures
  limits.maxEntries = 8;
  ImageCache cache(limits);
  std::vector<QString> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(Picture(QString("p%1.png").arg(i), 100, 100));
  for (const QString& path : paths) {
    ASSERT_NE(cache.Get(path), nullptr);
    ASSERT_NE(cache.Get(paths[0]), nullptr);  // shown all the time
    EXPECT_LE(cache.HeldBytes(), limits.maxBytes);
    EXPECT_LE(cache.size(), limits.maxEntries);
  }
  EXPECT_EQ(cache.LoadCount(), 20);  // the picture in constant use stayed
  ASSERT_NE(cache.Get(paths[1]), nullptr);
  EXPECT_EQ(cache.LoadCount(), 21);  // an old one was dropped and read again
  // Missing files count as entries too.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(cache.Get(dir_.filePath(QString("none%1.png").arg(i))), nullptr);
  EXPECT_LE(cache.size(), limits.maxEntries);
}

// A picture missing at first is read once it arrives, while the pictures
// already decoded stay without being read again.
TEST_F(ImageCacheTest, ForgettingTheMissingRereadsOnlyThem) {
  ImageCache cache;
  const QString kept = Picture("kept.png", 8, 8);
  const QString late = dir_.filePath("late.png");
  ASSERT_NE(cache.Get(kept), nullptr);
  EXPECT_EQ(cache.Get(late), nullptr);
  Picture("late.png", 8, 8);
  EXPECT_EQ(cache.Get(late), nullptr);  // remembered as missing
  cache.ForgetMissing();
  EXPECT_NE(cache.Get(late), nullptr);
  ASSERT_NE(cache.Get(kept), nullptr);
  EXPECT_EQ(cache.LoadCount(), 3);  // kept once, late twice
}

// The shared cache, through its usual interface only: however many pictures
// pass through it, an early one is eventually read again.
TEST_F(ImageCacheTest, SharedCacheDropsPicturesLongUnused) {
  ImageCache& cache = ImageCache::Instance();
  cache.Clear();
  const QString first = Picture("first.png", 8, 8);
  ASSERT_NE(cache.Get(first), nullptr);
  for (int i = 0; i < 2000; ++i) cache.Get(dir_.filePath(QString("gone%1.png").arg(i)));
  const int loads = cache.LoadCount();
  ASSERT_NE(cache.Get(first), nullptr);
  EXPECT_EQ(cache.LoadCount(), loads + 1);
}

// A picture the program wrote (a visitor's, a message's, a last frame) is
// read at the path it was written to. Read as a skin's image, each of these
// paths names another file, planted here in a different colour: "\" taken
// for "/", ".." after a link cleaned away, a relative path under the skin.
TEST_F(ImageCacheTest, WrittenPicturesAreReadWhereTheyWereWritten) {
  namespace fs = std::filesystem;
  const fs::path root = dir_.path().toStdString();
  struct Restore {
    QString skin = GetResourceFolder();
    fs::path cwd = fs::current_path();
    ~Restore() {
      fs::current_path(cwd);
      SetResourceFolder(skin);
    }
  } restore;
  SetResourceFolder(QString::fromStdString((root / "skin").string()));
  fs::create_directories(root / "work");
  fs::current_path(root / "work");
  fs::create_directories(root / "real" / "sub");
  fs::create_directory_symlink(root / "real" / "sub", root / "link");
  const auto save = [](const fs::path& file, Qt::GlobalColor color) {
    fs::create_directories(file.parent_path());
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
  };
  const struct {
    const char* what;
    std::string written;   // the path the program wrote and shows
    fs::path elsewhere;    // where the skin's resolution would look
  } rows[] = {
      {"back slash in a folder", (root / "home\\tavrin" / "a.png").string(), root / "home" / "tavrin" / "a.png"},
      {"dot-dot after a link", (root / "link" / ".." / "b.png").string(), root / "b.png"},
      {"relative to the working directory", "pics/c.png", root / "skin" / "pics" / "c.png"},
  };
  ImageCache& cache = ImageCache::Instance();
  cache.Clear();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    save(fs::path(row.written), Qt::red);
    save(row.elsewhere, Qt::blue);
    const QString written = QString::fromStdString(row.written);
    const QPixmap* pixmap = cache.GetFile(written);
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->toImage().pixelColor(0, 0), QColor(Qt::red));
    Label label;
    label.resize(6, 4);
    label.SetBkImageFile(row.written);
    EXPECT_EQ(label.grab().toImage().pixelColor(3, 2), QColor(Qt::red)) << "painted";
    // Forgotten and replaced: the next paint reads the new content.
    save(fs::path(row.written), Qt::green);
    cache.ForgetFile(written);
    EXPECT_EQ(label.grab().toImage().pixelColor(3, 2), QColor(Qt::green)) << "painted again";
  }
}

// Prefetched pictures are decoded before they are asked for: Get serves
// them without the file, keeps refusing what it would refuse, and a
// forgotten one is read again from the file's new content.
TEST_F(ImageCacheTest, PrefetchedPicturesNeedNoFileAtFirstUse) {
  ImageCache cache;
  const QString shown = Picture("shown.png", 12, 7);
  const QString huge = Picture("huge.png", ImageCache::kMaxPictureSide + 1, 2);
  const QString replaced = Picture("replaced.png", 4, 4);
  const QString missing = dir_.filePath("missing.png");
  cache.Prefetch({shown, huge, replaced, missing, shown});
  cache.WaitForPrefetch();
  ASSERT_TRUE(QFile::remove(shown));

  const QPixmap* pixmap = cache.Get(shown);
  ASSERT_NE(pixmap, nullptr);
  EXPECT_EQ(pixmap->size(), QSize(12, 7));
  EXPECT_EQ(cache.Get(huge), nullptr);
  EXPECT_EQ(cache.Get(missing), nullptr);

  Picture("replaced.png", 6, 3);
  cache.Forget(replaced);
  pixmap = cache.Get(replaced);
  ASSERT_NE(pixmap, nullptr);
  EXPECT_EQ(pixmap->size(), QSize(6, 3));

  // Held pictures are not decoded again.
  cache.Prefetch({shown});
  cache.WaitForPrefetch();
  EXPECT_NE(cache.Get(shown), nullptr);
}

// A picture asked for while its prefetch is under way is decoded at once
// by Get, not waited for: the prefetch is held inside its first decode
// until every Get has returned, and each picture is the one asked for.
TEST_F(ImageCacheTest, GetDoesNotWaitForAPrefetch) {
  ImageCache cache;
  std::vector<QString> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(Picture(QString("q%1.png").arg(i), 10 + i, 5));
  const std::thread::id self = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, released = false, heldToTheEnd = true;
  std::set<QString> decodedByGet;  // the paths Get decoded itself
  cache.SetDecodeWatch([&](const QString& path) {
    if (std::this_thread::get_id() == self) {
      decodedByGet.insert(path);
      return;
    }
    std::unique_lock<std::mutex> hold(lock);
    if (held) return;  // the first decode only
    held = true;
    changed.notify_all();
    // Bounded only so that a Get that waits fails here rather than hangs.
    if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return released; })) heldToTheEnd = false;
  });
  cache.Prefetch(paths);
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return held; });
  }
  for (int i = 0; i < 20; ++i) {
    const QPixmap* pixmap = cache.Get(paths[i]);
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->size(), QSize(10 + i, 5));
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    EXPECT_TRUE(heldToTheEnd) << "a Get waited for the prefetch";
  }
  changed.notify_all();
  cache.WaitForPrefetch();
  EXPECT_EQ(decodedByGet.size(), paths.size()) << "pictures Get took from the prefetch";
}

// The images a skin names: image descriptions' files and bare image names,
// each once; other strings are not images.
TEST_F(ImageCacheTest, SkinNamesItsImages) {
  const QString skin = dir_.filePath("Skin.xml");
  QFile file(skin);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"(<ui><widget class="Control" name="a">
    <property name="bkimage"><string>file='tree/a.png' source='0,0,16,16'</string></property>
    <property name="image"><string>bg\b.PNG</string></property>
    <property name="text"><string>a png</string></property>
    <property name="again"><string>tree/a.png</string></property>
    <property name="photo"><string>c.jpg</string></property>
  </widget></ui>)");
  file.close();
  EXPECT_EQ(ImagesNamedInSkin(skin), (std::vector<QString>{"tree/a.png", "bg/b.PNG", "c.jpg"}));
  EXPECT_TRUE(ImagesNamedInSkin(dir_.filePath("none.xml")).empty());
}

}  // namespace
}  // namespace tavrin::ui
