// Tree view control.
#include "ui/tree_view.h"

#include "ui/tree_node.h"

#include <QTimer>

#include <unordered_set>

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
  if (!ColumnInStep()) {
    RebuildRows();
    return true;
  }
  // A new root's rows go after every other.
  for (TreeNode* n : nodes) PlaceRow(n, GetCount());
  ShowLater(nodes);
  return true;
}

void TreeView::InsertSubtree(TreeNode* node) {
  TreeNode* parent = node->GetParentNode();
  if (!parent || !ColumnInStep()) {
    RebuildRows();
    return;
  }
  // The row before the new ones: the last of the previous sibling's
  // subtree, or the parent itself.
  const std::vector<TreeNode*>& siblings = parent->children_;
  TreeNode* before = parent;
  if (siblings.size() >= 2) {
    before = siblings[siblings.size() - 2];
    while (!before->children_.empty()) before = before->children_.back();
  }
  int index = GetItemIndex(before);
  if (index < 0 || siblings.back() != node) {
    RebuildRows();
    return;
  }
  std::vector<TreeNode*> nodes;
  node->CollectSubtree(&nodes);
  for (TreeNode* n : nodes) PlaceRow(n, ++index);
  ShowLater(nodes);
}

void TreeView::ShowLater(const std::vector<TreeNode*>& nodes) {
  pendingShow_.insert(nodes.begin(), nodes.end());
  if (showPosted_) return;
  showPosted_ = true;
  QTimer::singleShot(0, this, [this] { ShowPending(); });
}

void TreeView::ShowPending() {
  showPosted_ = false;
  std::vector<TreeNode*> nodes(pendingShow_.begin(), pendingShow_.end());
  pendingShow_.clear();
  UpdateShownRows(nodes);
}

void TreeView::UpdateShownRows(const std::vector<TreeNode*>& nodes) {
  // Only rows whose state changes are touched: hiding and showing the column
  // lays out every row, which a rebuild that changed nothing need not pay.
  std::vector<TreeNode*> changing;
  for (TreeNode* node : nodes)
    if (node->isHidden() == node->ShouldShow()) changing.push_back(node);
  if (changing.empty()) return;
  ++shownRowUpdates_;
  // Hiding the whole column instead would hide and show every row of it.
  HoldColumnLayout(true);
  for (TreeNode* node : changing) node->UpdateShown();
  HoldColumnLayout(false);
}

void TreeView::RebuildRows() {
  std::vector<TreeNode*> order;
  for (TreeNode* root : roots_) root->CollectSubtree(&order);
  Control* selected = GetItemAt(GetCurSel());
  const std::unordered_set<const Control*> present(rows_.begin(), rows_.end());
  for (TreeNode* node : order) {
    if (present.count(node) == 0) InsertRow(node, GetCount());
  }
  rows_.assign(order.begin(), order.end());
  RelayoutRows();
  pendingShow_.clear();
  UpdateShownRows(order);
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
    pendingShow_.erase(n);
  }
  for (TreeNode* n : nodes) List::Remove(n);
  return true;
}

void TreeView::RemoveAll() {
  pendingShow_.clear();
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
