// Text that comes from outside (servers, devices, accounts) shown by the
// toolkit's controls: labels, tree nodes and tooltips show it as it is,
// markup included, while a skin may still author a label in markup.
#include "ui/control.h"
#include "ui/label.h"
#include "ui/skin_loader.h"
#include "ui/tree_node.h"
#include "ui/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrin::ui {
namespace {

// Texts a hostile server might send: layout-changing markup and a local
// picture loaded by path.
class OutsideTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseTestData();
    ASSERT_TRUE(dir_.isValid());
    picture_ = dir_.filePath("big.png");
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture_));
  }

  std::vector<std::string> HostileTexts() const {
    return {"<img src=\"" + picture_.toStdString() + "\">",
            "<h1>Title</h1><table><tr><td height=400>x</td></tr></table>",
            "<b>Alarm</b> at <a href=\"file:///etc/passwd\">door</a>"};
  }

  QTemporaryDir dir_;
  QString picture_;
};

TEST_F(OutsideTextTest, LabelsAndTreeNodesShowOutsideTextAsItIs) {
  Label label;
  TreeNode node;
  for (const std::string& text : HostileTexts()) {
    SCOPED_TRACE(text);
    for (Control* control : {static_cast<Control*>(&label), static_cast<Control*>(&node)}) {
      control->SetText(text);
      EXPECT_EQ(control->GetText(), text);
    }
    for (Label* shown : {&label, node.GetItemLabel()}) {
      EXPECT_EQ(shown->text().toStdString(), text);
      // One line of text: no picture, heading or table was laid out.
      EXPECT_LT(shown->sizeHint().height(), 2 * shown->fontMetrics().height());
      EXPECT_GE(shown->sizeHint().width(), shown->fontMetrics().horizontalAdvance(QString::fromStdString(text)));
    }
  }
}

TEST_F(OutsideTextTest, TooltipsShowOutsideTextAsItIs) {
  Label owner;
  owner.resize(100, 20);
  owner.show();
  for (const std::string& text : HostileTexts()) {
    SCOPED_TRACE(text);
    owner.SetToolTip(text);
    EXPECT_EQ(owner.GetToolTip(), text);
    // What the tooltip shows, laid out as Qt lays out a tooltip.
    const QString tip = owner.toolTip();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip)) {
      shown.setHtml(tip);
    } else {
      shown.setPlainText(tip);
    }
    EXPECT_EQ(shown.toPlainText().toStdString(), text);
    EXPECT_LT(shown.size().height(), 3 * owner.fontMetrics().height());
  }
  // Ordinary text stays ordinary.
  owner.SetToolTip("Front door");
  EXPECT_EQ(owner.toolTip(), "Front door");
}

TEST_F(OutsideTextTest, SkinAuthoredMarkupIsKeptButCodeFilledTextIsPlain) {
  SkinLoader loader(nullptr);
  QString error;
  std::unique_ptr<Control> row(loader.Load(QDir(TAVRIN_UI_TESTDATA).filePath("MarkupRow.xml"), nullptr, &error));
  ASSERT_NE(row, nullptr) << error.toStdString();
  auto* authored = row->GetWidget()->findChild<QLabel*>("authored");
  auto* filled = row->GetWidget()->findChild<QLabel*>("filled");
  ASSERT_NE(authored, nullptr);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(authored->textFormat(), Qt::RichText);
  Control::FromWidget(filled)->SetText("<b>Bold</b> caption");
  // The same words, bold only where the skin wrote the markup.
  QTextDocument rich;
  rich.setHtml(authored->text());
  EXPECT_EQ(rich.toPlainText(), "Bold caption");
  EXPECT_EQ(filled->text(), "<b>Bold</b> caption");
  EXPECT_GT(filled->sizeHint().width(), authored->sizeHint().width());
}

// A label asked to end its text in an ellipsis keeps within its width
// whatever the text's length, shows the rest in its tooltip, answers the
// whole text, and shows it whole again once it has the room.
TEST_F(OutsideTextTest, AnEllipsisLabelStaysInItsWidthAndKeepsTheWholeText) {
  Label label;
  label.setGeometry(0, 0, 150, 22);
  label.show();  // a hidden widget holds its resize events back
  ASSERT_TRUE(label.SetAttribute("endellipsis", "true"));
  const std::string whole = "Someone rang the doorbell at the front gate <b>twice</b>";
  label.SetText(whole);
  EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
  EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
  EXPECT_EQ(label.GetText(), whole);
  EXPECT_TRUE(label.toolTip().contains("twice")) << label.toolTip().toStdString();

  label.resize(label.fontMetrics().horizontalAdvance(QString::fromStdString(whole)) + 10, 22);
  EXPECT_EQ(label.text().toStdString(), whole);
  EXPECT_TRUE(label.toolTip().isEmpty());

  // A larger font takes more room: the same text is cut again.
  QFont larger = label.font();
  larger.setPointSize(larger.pointSize() * 2);
  label.setFont(larger);
  EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
  label.setFont(QFont());

  label.resize(150, 22);
  label.SetText("Answered.");
  EXPECT_EQ(label.text(), "Answered.");
  EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
}  // namespace tavrin::ui
