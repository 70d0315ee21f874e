// Button: a push button with state images (normal, hot, pushed, disabled),
// text colours and a tooltip; a click notifies "click".
#pragma once

#include "ui/skinned.h"

#include <QPushButton>

namespace tavrin::ui {

class Button : public Skinned<QPushButton> {
 public:
  explicit Button(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Button"; }
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

  // Sends "click" as if the user had clicked it (windows use this for
  // automatic sign-in and the Return key).
  virtual void Activate();

 protected:
  void DoPaint(QPaintEvent* event) override;
  // The image for the current state; an empty image when none applies.
  virtual ImageSpec StateImage() const;
  bool HasImages() const;
  ImageSpec normal_, hot_, pushed_, disabled_, fore_;

 private:
  void OnClicked();
};

}  // namespace tavrin::ui
