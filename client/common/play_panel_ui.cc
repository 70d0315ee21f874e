/*
 * Creates the video widget as a child of the panel and keeps it covering the panel's whole area
 * whenever the panel is resized.
 */
#include "client/common/play_panel_ui.h"

#include <QResizeEvent>

#include "client/common/video_render_widget.h"

namespace tavrin {

PlayPanelUI::PlayPanelUI(QWidget* parent) : Skinned<QWidget>(parent), video_(new VideoRenderWidget(this)) {
  video_->setObjectName("WndMediaDisplay");
  video_->setGeometry(rect());
}

void PlayPanelUI::resizeEvent(QResizeEvent* event) {
  video_->setGeometry(QRect(QPoint(0, 0), event->size()));
  Skinned<QWidget>::resizeEvent(event);
}

}  // namespace tavrin
