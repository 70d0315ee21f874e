// Draws the skin's images into a skin folder:
//   tavrin_draw_skin_images client/skin/Velmora
// The output is committed beside the skins; edit the drawing here and run the
// `skin_images` target to redraw them. Sizes follow the controls that show
// them (see the skin files named beside each image).
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

#include "client/common/skin_images.h"

namespace tavrin {
namespace {

const QColor kAccent(0x2D, 0x6C, 0xDF);    // the caption bars' blue
const QColor kWarm(0xF2, 0xA9, 0x3B);      // the ringing bell
const QColor kSlate(0x1C, 0x22, 0x2B);     // video area without a picture

using Painter = std::function<void(QPainter&, const QSize&)>;

bool Save(const QString& folder, const std::string& name, QSize size, const Painter& paint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, size);
  }
  const QString path = QDir(folder).filePath(QString::fromStdString(name));
  QDir().mkpath(QFileInfo(path).path());
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// Frame n of a spinner: twelve dots round a circle, the brightest one moving
// a step on per frame and the ones behind it fading.
void PaintLoadingFrame(QPainter& p, const QSize& size, int n, int frames) {
  const QPointF centre(size.width() / 2.0, size.height() / 2.0);
  const double radius = size.width() * 0.34;
  const double dot = size.width() * 0.075;
  const double head = 360.0 * (n - 1) / frames;
  constexpr int kDots = 12;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < kDots; ++i) {
    const double behind = i * 360.0 / kDots;  // degrees behind the head
    const double angle = qDegreesToRadians(head - behind - 90);
    const double alpha = 1.0 - 0.8 * i / (kDots - 1);
    QColor c(255, 255, 255);
    c.setAlphaF(alpha);
    p.setBrush(c);
    const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    const double r = dot * (1.0 - 0.4 * i / kDots);
    p.drawEllipse(at, r, r);
  }
}

// A dark field with a soft light in the middle and a camera outline above
// it: the video area before a picture arrives.
void Cover(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(), size), kSlate);
  QRadialGradient glow(size.width() / 2.0, size.height() / 2.0, size.width() * 0.6);
  glow.setColorAt(0, QColor(0x34, 0x3E, 0x4C));
  glow.setColorAt(1, kSlate);
  p.fillRect(QRect(QPoint(), size), glow);
  const double unit = size.height() / 440.0 * 40;
  // Above the middle, where the loading animation turns.
  const QPointF c(size.width() / 2.0, size.height() * 0.32);
  QPen pen(QColor(0x6B, 0x7A, 0x8F), unit * 0.12);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF body(c.x() - unit * 1.2, c.y() - unit * 0.7, unit * 1.8, unit * 1.4);
  p.drawRoundedRect(body, unit * 0.2, unit * 0.2);
  QPolygonF lens;
  lens << QPointF(body.right(), c.y() - unit * 0.2) << QPointF(body.right() + unit * 0.6, c.y() - unit * 0.55)
       << QPointF(body.right() + unit * 0.6, c.y() + unit * 0.55) << QPointF(body.right(), c.y() + unit * 0.2);
  p.drawPolygon(lens);
  p.drawEllipse(QPointF(body.left() + unit * 0.4, body.top() + unit * 0.35), unit * 0.12, unit * 0.12);
}

// A picture frame with a mountain and a crack through it: the viewer's
// picture could not be read.
void PictureMissing(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(), size), QColor(0x26, 0x29, 0x2E));
  const double unit = size.height() / 480.0 * 40;
  const QPointF c(size.width() / 2.0, size.height() / 2.0);
  const QRectF frame(c.x() - unit * 1.6, c.y() - unit * 1.2, unit * 3.2, unit * 2.4);
  QPen pen(QColor(0x8A, 0x93, 0x9E), unit * 0.12);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, unit * 0.15, unit * 0.15);
  QPolygonF hill;
  hill << QPointF(frame.left() + unit * 0.3, frame.bottom() - unit * 0.3)
       << QPointF(frame.left() + unit * 1.2, frame.top() + unit * 1.0)
       << QPointF(frame.left() + unit * 1.8, frame.top() + unit * 1.6)
       << QPointF(frame.left() + unit * 2.3, frame.top() + unit * 1.2)
       << QPointF(frame.right() - unit * 0.3, frame.bottom() - unit * 0.3);
  p.drawPolyline(hill);
  p.drawEllipse(QPointF(frame.right() - unit * 0.8, frame.top() + unit * 0.6), unit * 0.22, unit * 0.22);
  QPen crack(QColor(0xE0, 0x5A, 0x4F), unit * 0.14);
  crack.setCapStyle(Qt::RoundCap);
  p.setPen(crack);
  QPolygonF line;
  line << QPointF(c.x() + unit * 0.2, frame.top() - unit * 0.3) << QPointF(c.x() - unit * 0.25, c.y() - unit * 0.3)
       << QPointF(c.x() + unit * 0.3, c.y() + unit * 0.2) << QPointF(c.x() - unit * 0.1, frame.bottom() + unit * 0.3);
  p.drawPolyline(line);
}

// The tree's expand button: a triangle pointing right (collapsed) or down
// (expanded); the normal cell at 0,0, the hot one (accent colour) at 16,0.
void TreeButton(QPainter& p, bool expanded) {
  for (int cell = 0; cell < 2; ++cell) {
    const QColor colour = cell == 0 ? QColor(0x6B, 0x72, 0x7C) : kAccent;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double x = cell * 16;
    QPolygonF arrow;
    if (expanded) arrow << QPointF(x + 4, 6) << QPointF(x + 12, 6) << QPointF(x + 8, 11);
    else arrow << QPointF(x + 6, 4) << QPointF(x + 11, 8) << QPointF(x + 6, 12);
    p.drawPolygon(arrow);
  }
}

// A camera tab of the download list: a flat ground with a separator on the
// right and a line along the bottom; the selected tab in the accent colour.
void CamTab(QPainter& p, const QSize& size, const QColor& ground) {
  p.fillRect(QRect(QPoint(), size), ground);
  p.fillRect(QRect(size.width() - 1, 5, 1, size.height() - 10), QColor(0xD5, 0xD9, 0xDF));
  p.fillRect(QRect(0, size.height() - 2, size.width(), 2),
             ground == kAccent ? QColor(0x1B, 0x4F, 0xB0) : QColor(0xD5, 0xD9, 0xDF));
}

// Sound waves beside the bell: frame k lights the first k of four arcs,
// opening to the left or to the right.
void RingWaves(QPainter& p, const QSize& size, int k, bool left) {
  const QPointF c(left ? size.width() : 0, size.height() / 2.0);
  constexpr int kArcs = 4;
  const double step = size.width() / (kArcs + 0.5);
  for (int i = 1; i <= kArcs; ++i) {
    QColor colour = kWarm;
    colour.setAlphaF(i <= k ? 1.0 - 0.15 * (i - 1) : 0.18);
    QPen pen(colour, size.width() / 14.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const double r = step * i;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const int start = left ? 140 : -40;  // degrees, counter-clockwise from 3 o'clock
    p.drawArc(box, start * 16, 80 * 16);
  }
}

void Bell(QPainter& p, const QSize& size) {
  const double w = size.width();
  p.setPen(Qt::NoPen);
  p.setBrush(kWarm);
  QPainterPath body;
  body.moveTo(w * 0.5, w * 0.12);
  body.cubicTo(w * 0.28, w * 0.12, w * 0.24, w * 0.32, w * 0.24, w * 0.5);
  body.lineTo(w * 0.22, w * 0.68);
  body.lineTo(w * 0.14, w * 0.76);
  body.lineTo(w * 0.86, w * 0.76);
  body.lineTo(w * 0.78, w * 0.68);
  body.lineTo(w * 0.76, w * 0.5);
  body.cubicTo(w * 0.76, w * 0.32, w * 0.72, w * 0.12, w * 0.5, w * 0.12);
  p.drawPath(body);
  p.drawEllipse(QPointF(w * 0.5, w * 0.84), w * 0.08, w * 0.08);
  p.drawEllipse(QPointF(w * 0.5, w * 0.1), w * 0.05, w * 0.05);
  QColor shine(255, 255, 255, 110);
  p.setBrush(shine);
  p.drawEllipse(QRectF(w * 0.33, w * 0.27, w * 0.08, w * 0.22));
}

int DrawAll(const QString& folder) {
  using namespace skin_images;
  bool ok = true;
  // Client.xml and History.xml "loading": 48x48, over the dark video area.
  for (int n = 1; n <= kLoadingFrames; ++n)
    ok &= Save(folder, LoadingFrame(n), {48, 48},
               [n](QPainter& p, const QSize& s) { PaintLoadingFrame(p, s, n, kLoadingFrames); });
  // Client.xml "video" (656x440), stretched over History.xml's too.
  ok &= Save(folder, kCover, {656, 440}, Cover);
  // PhotoView.xml "bk": 640x480.
  ok &= Save(folder, kPictureMissing, {640, 480}, PictureMissing);
  ok &= Save(folder, kTreeCollapsed, {32, 16}, [](QPainter& p, const QSize&) { TreeButton(p, false); });
  ok &= Save(folder, kTreeExpanded, {32, 16}, [](QPainter& p, const QSize&) { TreeButton(p, true); });
  // BellCall.xml "left"/"right" 40x40, "bell" 48x48; the message centre's
  // indicators show the left frames at their bars' height.
  for (int k = 1; k <= kRingFrames; ++k) {
    ok &= Save(folder, RingFrameLeft(k), {40, 40}, [k](QPainter& p, const QSize& s) { RingWaves(p, s, k, true); });
    ok &= Save(folder, RingFrameRight(k), {40, 40}, [k](QPainter& p, const QSize& s) { RingWaves(p, s, k, false); });
  }
  ok &= Save(folder, "bg/calling/bell.png", {48, 48}, Bell);
  // The download list's camera tabs: CamTabOption, 90x30 in DownVideoList.xml's CamList.
  const struct {
    const char* name;
    QColor ground;
  } tabs[] = {{kCamTabNormal, QColor(0xF2, 0xF2, 0xF2)},
              {kCamTabHot, QColor(0xE3, 0xEC, 0xFA)},
              {kCamTabPushed, QColor(0xCF, 0xDC, 0xF5)},
              {kCamTabSelected, kAccent}};
  for (const auto& tab : tabs)
    ok &= Save(folder, tab.name, {90, 30}, [&](QPainter& p, const QSize& s) { CamTab(p, s, tab.ground); });
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SKIN_FOLDER\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return tavrin::DrawAll(QString::fromLocal8Bit(argv[1]));
}
