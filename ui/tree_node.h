// A node of a tree view: a row with a folder button (expand/collapse) and a
// text label, holding child nodes. "itemattr" styles the label, "folderattr"
// the folder button; per-node text and hot colours and enabled state.
#pragma once

#include "ui/list_container_element.h"

#include <vector>

namespace tavrin::ui {

class Label;
class Option;
}  // namespace tavrin::ui

class QHBoxLayout;

namespace tavrin::ui {

class TreeView;

class TreeNode : public ListContainerElement {
 public:
  explicit TreeNode(QWidget* parent = nullptr);
  ~TreeNode() override;
  std::string GetClass() const override { return "TreeNode"; }
  // "text", "itemattr", "folderattr", "defaultexpand", "itemtextcolor",
  // "itemhottextcolor" besides the common ones.
  bool SetAttribute(const std::string& name, const std::string& value) override;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetEnabled(bool enabled) override;

  // Adds a child (taking ownership); it shows in the tree after this node's
  // last descendant.
  bool Add(TreeNode* child);
  bool Remove(TreeNode* child);
  int GetCountChild() const { return int(children_.size()); }
  TreeNode* GetChildNode(int index) const;
  TreeNode* GetParentNode() const { return parent_; }
  int GetDepth() const;

  bool IsExpanded() const { return expanded_; }
  void SetExpand(bool expand);
  void SetItemTextColor(const QColor& color);
  void SetItemHotTextColor(const QColor& color);
  Label* GetItemLabel() const { return label_; }
  Option* GetFolderButton() const { return folder_; }

  // Set by the tree when the node is placed in it.
  void SetTree(TreeView* tree);
  TreeView* GetTree() const { return tree_; }
  // This node followed by its descendants, depth first.
  void CollectSubtree(std::vector<TreeNode*>* out);
  // Shown only while every ancestor is expanded.
  void UpdateShown();
  bool ShouldShow() const;

 protected:
  bool PaintsOwnText() const override { return false; }

 private:
  friend class TreeView;
  QHBoxLayout* row_;  // its left margin indents the node by its depth
  Option* folder_;
  Label* label_;
  TreeNode* parent_ = nullptr;
  TreeView* tree_ = nullptr;
  std::vector<TreeNode*> children_;
  bool expanded_ = true;
  bool hidden_ = false;  // set by the code, apart from collapsed ancestors
};

}  // namespace tavrin::ui
