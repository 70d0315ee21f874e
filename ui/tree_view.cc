// Tree view control.
#include "ui/tree_view.h"

#include "ui/tree_node.h"

namespace tavrin::ui {

TreeView::~TreeView() {
  // The rows go with the list's widgets; unhook the nodes from each other
  // and from this view first so none reaches back into a half-gone tree.
  for (Control* row : rows_) {
    auto* node = static_cast<TreeNode*>(row);
    node->children_.clear();
    node->parent_ = nullptr;
    node->tree_ = nullptr;
  }
  roots_.clear();
}

bool TreeView::Add(TreeNode* node) { return AddAt(node, GetCount()); }

bool TreeView::AddAt(Control* row, int) {
  auto* node = dynamic_cast<TreeNode*>(row);
  if (!node || node->GetParentNode()) {
    if (row) delete row->GetWidget();
    return false;
  }
  roots_.push_back(node);
  std::vector<TreeNode*> nodes;
  node->CollectSubtree(&nodes);
  for (TreeNode* n : nodes) n->SetTree(this);
  RebuildRows();
  return true;
}

void TreeView::RebuildRows() {
  std::vector<TreeNode*> order;
  for (TreeNode* root : roots_) root->CollectSubtree(&order);
  Control* selected = GetItemAt(GetCurSel());
  for (TreeNode* node : order) {
    if (GetItemIndex(node) < 0) InsertRow(node, GetCount());
  }
  rows_.assign(order.begin(), order.end());
  RelayoutRows();
  for (TreeNode* node : order) node->UpdateShown();
  // Keep the same node selected across the reordering.
  if (selected) {
    SelectItem(-1, false, false);
    SelectItem(GetItemIndex(selected), false, false);
  }
}

bool TreeView::Remove(Control* row) {
  auto* node = dynamic_cast<TreeNode*>(row);
  if (!node || GetItemIndex(node) < 0) return false;
  if (TreeNode* parent = node->GetParentNode()) {
    auto& siblings = parent->children_;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    node->parent_ = nullptr;
  } else {
    roots_.erase(std::find(roots_.begin(), roots_.end(), node));
  }
  // Drop the subtree from the rows before deleting: the node's destructor
  // removes its children through this view.
  std::vector<TreeNode*> nodes;
  node->CollectSubtree(&nodes);
  for (TreeNode* n : nodes) {
    n->children_.clear();
    n->parent_ = nullptr;
  }
  for (TreeNode* n : nodes) List::Remove(n);
  return true;
}

void TreeView::RemoveAll() {
  std::vector<TreeNode*> roots;
  roots.swap(roots_);
  for (TreeNode* root : roots) {
    std::vector<TreeNode*> nodes;
    root->CollectSubtree(&nodes);
    for (TreeNode* n : nodes) n->children_.clear();
  }
  List::RemoveAll();
}

}  // namespace tavrin::ui
