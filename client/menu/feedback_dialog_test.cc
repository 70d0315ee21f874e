// Tests of the feedback window: the request text and path, the character
// counter, the checks before sending, the archive it sends, and what each
// reply does.
#include "client/menu/feedback_dialog.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QApplication>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "client/testing/dialog_test_fakes.h"
#include "client/menu/feedback_request.h"
#include "client/menu/log_archive.h"
#include "client/menu/url_encode.h"
#include "ui/control.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

using testing::DialogTest;
using testing::PumpUntil;
using testing::RecordingUploader;
namespace fs = std::filesystem;

// Name -> content of every entry of a zip file.
std::map<std::string, std::string> ReadZip(const std::string& path) {
  // Returns an empty map when the file cannot be opened as a zip.
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    // Entries whose metadata cannot be read are left out of the map.
    if (zip_stat_index(archive, i, 0, &st) != 0) continue;
    std::string data(st.size, '\0');
    // If an entry cannot be opened, its content stays as st.size zero bytes.
    if (zip_file_t* f = zip_fopen_index(archive, i, 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    entries[st.name] = data;
  }
  zip_close(archive);
  return entries;
}

// UrlEncode escapes every byte as lowercase %xx, including letters and digits, so each case can be
// read byte by byte.
TEST(FeedbackRequest, TextAndPathAsTheServiceWantsThem) {
  const struct {
    const char* typed;
    const char* encoded;
  } cases[] = {
      {"Ab1", "%41%62%31"},                          // letters and digits too
      {"a\tb", "%61%26%6e%62%73%70%62"},             // tab -> &nbsp
      {"x\ny", "%78%0a%79"},                         // line feed kept, zero-padded
      {"a\r\nb", "%61%26%6e%62%73%70%0a%62"},        // CR -> &nbsp
      {"\xc3\xa9\xe4\xb8\xad", "%c3%a9%e4%b8%ad"},   // UTF-8 bytes
      {"&=?%", "%26%3d%3f%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(UrlEncode(FeedbackContent(c.typed)), c.encoded);
  }
  // Example of the full path: session "S1" and content "hi" give "...&sessid=S1&content=%68%69".
  EXPECT_EQ(FeedbackRequestPath("S1", "hi"), "/index.php?mod=client&act=feedback&sessid=S1&content=%68%69");
}

TEST(FeedbackRequest, CharactersAreCodePointsAndACutNeverSplitsOne) {
  EXPECT_EQ(CountChars("abc"), 3u);
  // The five bytes hold two code points: a two-byte character and a three-byte one.
  EXPECT_EQ(CountChars("\xc3\xa9\xe4\xb8\xad"), 2u);
  // A cut at one code point keeps both bytes of the first character and drops the rest.
  EXPECT_EQ(FirstChars("\xc3\xa9\xe4\xb8\xad!", 1), "\xc3\xa9");
  // Asking for more code points than exist returns the whole text.
  EXPECT_EQ(FirstChars("ab", 5), "ab");
}

TEST(FeedbackRequest, PortIsEightyUnlessOverridden) {
  const struct {
    const char* env;
    int port;
  } cases[] = {{nullptr, 80}, {"8080", 8080}, {"0", 80}, {"70000", 80}, {"80x", 80}, {"", 80}};
  for (const auto& c : cases) {
    if (c.env)
      ::setenv("TAVRIN_FEEDBACK_PORT", c.env, 1);
    else
      ::unsetenv("TAVRIN_FEEDBACK_PORT");
    // The environment value is printed with each failure, so the failing case can be told apart.
    EXPECT_EQ(FeedbackPort(), c.port) << (c.env ? c.env : "unset");
  }
  ::unsetenv("TAVRIN_FEEDBACK_PORT");
}

// dir_, main_, boxes_, Ini() and WriteIni come from DialogTest.
class FeedbackDialogTest : public DialogTest {
 protected:
  // Creates the window without Run, so no modal loop runs and the test pumps events itself.
  std::unique_ptr<FeedbackDialog> Open() {
    FeedbackDialog::Files files{dir_.path(), "tavrin.dmp", Ini()};
    auto d = std::make_unique<FeedbackDialog>(&main_, &uploader_, files);
    // A failed Create gives a null pointer, which each test checks with ASSERT_NE.
    if (d->Create(nullptr, "Feedback") == 0) return nullptr;
    return d;
  }
  // Sets the text directly and sends the click. No WM_CHAR is involved, so the counter and the cut
  // in OnChar are bypassed and Submit's own checks decide.
  void Submit(FeedbackDialog& d, const std::string& text) {
    d.FindControl("inputedit")->SetText(text);
    d.SendNotify(d.FindControl("btsubmit"), "click");
  }
  // The string ids of the boxes shown, read in `langId`.
  std::vector<int> BoxTexts(unsigned langId = ui::kLangEnglish) const {
    std::vector<int> ids;
    for (const auto& box : boxes_.shown)
      for (int id : {260, 261, 262, 263})
        if (box.text == ui::LoadString(id, langId)) ids.push_back(id);
    return ids;
  }
  RecordingUploader uploader_;
};

TEST_F(FeedbackDialogTest, TheCounterLagsOneCharacterAndCutsAtTwoHundred) {
  auto d = Open();
  ASSERT_NE(d, nullptr);
  ui::Control* edit = d->FindControl("inputedit");
  ui::Control* submit = d->FindControl("btsubmit");
  ui::Control* length = d->FindControl("length");
  EXPECT_EQ(length->GetText(), "0/200");
  EXPECT_EQ(edit->GetText(), "");  // the prompt is a hint, not text
  const std::string e = "\xc3\xa9";
  std::string many;
  // This builds 250 two-byte characters, 500 bytes in all.
  for (int i = 0; i < 250; ++i) many += e;
  const struct {
    std::string before;
    bool enabled;
    const char* shown;
    std::string after;
  } cases[] = {
      {"abcd", false, "4/200", "abcd"},
      {"abcde", true, "5/200", "abcde"},
      {std::string(200, 'x'), true, "200/200", std::string(200, 'x')},
      {std::string(250, 'x'), true, "200/200", std::string(200, 'x')},
      {many, true, "200/200", many.substr(0, 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    edit->SetText(c.before);
    d->SendMessage(ui::WM_CHAR, 'z', 0);
    EXPECT_EQ(submit->IsEnabled(), c.enabled);
    EXPECT_EQ(length->GetText(), c.shown);
    EXPECT_EQ(edit->GetText(), c.after);
  }
  // Typed for real: the fifth character enables Submit only on the sixth key.
  edit->SetText("abc");
  d->ShowWindow();
  auto* widget = qobject_cast<QPlainTextEdit*>(edit->GetWidget());
  ASSERT_NE(widget, nullptr);
  // Typing goes after "abc" rather than at the start.
  widget->moveCursor(QTextCursor::End);
  widget->setFocus();
  // Sends a press and a release straight to the edit, as real typing would.
  auto type = [&](char ch) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(ch)));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(QChar(ch)));
    QApplication::sendEvent(widget, &release);
  };
  // OnChar sees "abc" (3 characters), so Submit stays disabled.
  type('d');
  EXPECT_FALSE(submit->IsEnabled());
  // OnChar sees "abcd" even though the edit now holds "abcde".
  type('e');
  EXPECT_EQ(edit->GetText(), "abcde");
  EXPECT_FALSE(submit->IsEnabled());
  // OnChar now sees "abcde", five characters, so Submit is enabled.
  type('f');
  EXPECT_TRUE(submit->IsEnabled());
}

// "abcd" is one character short and 201 is one over, giving boxes 262 and 263 in that order.
TEST_F(FeedbackDialogTest, TooShortOrTooLongIsRefusedWithoutUpload) {
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Submit(*d, "abcd");
  Submit(*d, std::string(201, 'y'));
  EXPECT_EQ(BoxTexts(), (std::vector<int>{262, 263}));
  EXPECT_TRUE(uploader_.calls.empty());
  ASSERT_EQ(boxes_.shown.size(), 2u);
  // The caption is string 169, and the box is owned by the dialog's own window.
  EXPECT_EQ(boxes_.shown[0].caption, ui::LoadString(169));
  EXPECT_EQ(boxes_.shown[0].owner, d->GetHWND());
}

TEST_F(FeedbackDialogTest, SendsTheLogsAndCrashReportZippedWhileTheLogsStayAndGrow) {
  const std::string sdkLog = dir_.File(kSdkLogName);
  WriteFileBytes(sdkLog, "sdk line 1\n");
  WriteFileBytes(dir_.File(kEngineTraceName), "trace line\n");
  WriteFileBytes(dir_.File("tavrin.dmp"), "SIGSEGV report\n");
  // The logging facility holds the log open across the submit.
  const int fd = ::open(sdkLog.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Submit(*d, "It\tfreezes");
  ASSERT_EQ(uploader_.calls.size(), 1u);
  const RecordingUploader::Call& call = uploader_.calls[0];
  // The host and session id come from the fake main window. The port is 80 because no override is
  // set.
  EXPECT_EQ(call.host, "127.0.0.1");
  EXPECT_EQ(call.port, 80);
  // The tab in the typed text becomes "&nbsp" in the path.
  EXPECT_EQ(call.path, FeedbackRequestPath("sess-0123", "It&nbspfreezes"));
  EXPECT_EQ(call.file, dir_.File(kLogArchiveName));
  const auto entries = ReadZip(call.file);
  // Entries sit under "log/", the name of the folder that was zipped.
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"log/velmora_t.txt", "sdk line 1\n"},
                                                           {"log/velmora_w.txt", "trace line\n"},
                                                           {"log/tavrin.dmp", "SIGSEGV report\n"}}));
  EXPECT_FALSE(fs::exists(dir_.File("tavrin.dmp")));  // moved, not sent twice
  // Writing through the old descriptor still reaches the original file, which shows the log was
  // copied rather than moved.
  ASSERT_EQ(::write(fd, "sdk line 2\n", 11), 11);
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(sdkLog), "sdk line 1\nsdk line 2\n");
  EXPECT_EQ(ReadFileBytes(dir_.File(kEngineTraceName)), "trace line\n");

  // A second submit makes a new archive from the logs as they are now.
  Submit(*d, "again, longer");
  ASSERT_EQ(uploader_.calls.size(), 2u);
  EXPECT_EQ(ReadZip(uploader_.calls[1].file).at("log/velmora_t.txt"), "sdk line 1\nsdk line 2\n");
}

// Without the SDK log nothing is gathered, so the crash report stays in place and no zip is made.
TEST_F(FeedbackDialogTest, WithoutAnSdkLogTheTextGoesWithoutAFile) {
  WriteFileBytes(dir_.File("tavrin.dmp"), "report");
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Submit(*d, "hello there");
  ASSERT_EQ(uploader_.calls.size(), 1u);
  EXPECT_EQ(uploader_.calls[0].file, "");
  EXPECT_TRUE(fs::exists(dir_.File("tavrin.dmp")));
  EXPECT_FALSE(fs::exists(dir_.File(kLogArchiveName)));
}

TEST_F(FeedbackDialogTest, RepliesCloseOnRetZeroAndOtherwiseKeepTheWindow) {
  // The box speaks the language the settings file names.
  const struct {
    const char* reply;
    const char* language;
    unsigned langId;
    int box;
    bool closes;
  } cases[] = {
      {"{\"ret\":0}", "en", ui::kLangEnglish, 260, true},
      {"{\"msg\":\"ok\",\"ret\":0,\"id\":7}", "sp", ui::kLangSpanish, 260, true},
      {"{\"ret\":3}", "en", ui::kLangEnglish, 261, false},
      {"", "xx", ui::kLangChinese, 261, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The settings file is written before each window opens. It is read only when the result
    // arrives.
    WriteIni(std::string("language=") + c.language + "\r\n");
    boxes_.shown.clear();
    auto d = Open();
    ASSERT_NE(d, nullptr);
    Submit(*d, "hello there");
    const ui::WindowHandle handle = d->GetHWND();
    // Uses the id the recording uploader returned for this submit, so OnHttpResult accepts it.
    FeedbackDialog::DeliverHttpResult(handle, 200, uploader_.lastId, c.reply);
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
    EXPECT_EQ(BoxTexts(c.langId), std::vector<int>{c.box});
    if (c.closes)
      EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
    else
      EXPECT_TRUE(ui::IsWindow(handle));
  }
}

TEST_F(FeedbackDialogTest, OtherRequestsAndGoneWindowsAreIgnored) {
  auto d = Open();
  ASSERT_NE(d, nullptr);
  Submit(*d, "hello there");
  const ui::WindowHandle handle = d->GetHWND();
  // An id five past the recorded one is not in requests_, so nothing is shown.
  FeedbackDialog::DeliverHttpResult(handle, 200, uploader_.lastId + 5, "{\"ret\":0}");
  // Destroys the window, so the handle no longer names a live window.
  d.reset();
  // The payload of an undeliverable result is freed (the leak check sees it).
  FeedbackDialog::DeliverHttpResult(handle, 200, uploader_.lastId, "{\"ret\":0}");
  // The predicate never holds, so events are pumped until the limit, giving any posted result the
  // chance to arrive.
  testing::PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace tavrin
