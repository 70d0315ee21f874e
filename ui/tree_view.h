// Tree view: a list whose rows are tree nodes; the flat item list holds
// every node, folders and children, in tree order.
#pragma once

#include "ui/list.h"

#include <unordered_set>
#include <vector>

namespace tavrin::ui {

class TreeNode;

// Adding a node costs the rows of its own subtree, not of the whole tree, so
// building a tree of n nodes costs rows in proportion to n. Rows added to a
// shown tree are shown together, once the caller returns to the event loop
// or calls RebuildRows: showing a row lays out every row of a shown column,
// so showing them one by one would cost the square of their number.
class TreeView : public List {
 public:
  explicit TreeView(QWidget* parent = nullptr) : List(parent) {}
  ~TreeView() override;
  std::string GetClass() const override { return "TreeView"; }

  // Adds a top-level node (taking ownership).
  bool Add(TreeNode* node);
  bool AddAt(Control* row, int index) override;
  bool Remove(Control* row) override;
  void RemoveAll() override;

  // Rebuilds the flat row order from the node hierarchy.
  void RebuildRows();
  // Puts the rows of a node just added under a parent of this tree in place
  // (after the parent's earlier children), leaving the other rows alone.
  void InsertSubtree(TreeNode* node);
  // Times rows were shown or hidden together (each lays out the column).
  size_t GetShownRowUpdates() const { return shownRowUpdates_; }
  // Shows or hides rows as their tree says, laying out the column once.
  void UpdateShownRows(const std::vector<TreeNode*>& nodes);

 private:
  void ShowLater(const std::vector<TreeNode*>& nodes);
  void ShowPending();

  std::vector<TreeNode*> roots_;
  std::unordered_set<TreeNode*> pendingShow_;  // rows added but not yet shown
  bool showPosted_ = false;
  size_t shownRowUpdates_ = 0;
};

}  // namespace tavrin::ui
