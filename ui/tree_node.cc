// Tree node control.
#include "ui/tree_node.h"

#include "ui/label.h"
#include "ui/option.h"
#include "ui/tree_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPolygonF>

namespace tavrin::ui {
namespace {

// Pixels of left margin per ancestor: a node at depth 2 is indented by 32.
constexpr int kIndentPerLevel = 16;

// The expand button: the skin's images when folderattr gives them, else a
// small arrow, drawn only for a node that has children.
class FolderButton : public Option {
 public:
  explicit FolderButton(TreeNode* node) : Option(node), node_(node) {}

 protected:
  void DoPaint(QPaintEvent* event) override {
    // With skin images the Option paints itself; the arrow is drawn only without them.
    if (HasImages()) {
      Option::DoPaint(event);
      return;
    }
    // A leaf draws nothing, leaving an empty slot of the button's size.
    if (node_->GetCountChild() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    const QPointF c = QRectF(rect()).center();
    QPolygonF arrow;
    // Selected, which SetExpand ties to the expanded state, draws a downward triangle; otherwise
    // the triangle points right.
    if (IsSelected())
      arrow << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2) << QPointF(c.x(), c.y() + 3);
    else
      arrow << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() + 3, c.y()) << QPointF(c.x() - 2, c.y() + 4);
    painter.drawPolygon(arrow);
  }

 private:
  TreeNode* node_;
};

}  // namespace

TreeNode::TreeNode(QWidget* parent) : ListContainerElement(parent) {
  // A row is made for every node of a large tree: the indent is the
  // layout's margin rather than a widget of its own.
  row_ = new QHBoxLayout(this);
  // The left margin is set later, in Add, from the node's depth.
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  folder_ = new FolderButton(this);
  folder_->setFixedSize(16, 16);
  folder_->setFlat(true);
  folder_->setFocusPolicy(Qt::NoFocus);
  label_ = new Label(this);
  // The label lets mouse events through to the row beneath it.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row_->addWidget(folder_);
  row_->addWidget(label_, 1);
  // The button starts selected, so the downward arrow shows until SetExpand is called.
  folder_->Selected(true, false);
  // Each click toggles expanded_ and updates the rows below.
  QObject::connect(folder_, &QPushButton::clicked, [this] { SetExpand(!expanded_); });
}

TreeNode::~TreeNode() {
  // Children are separate rows of the list; they go with their parent.
  std::vector<TreeNode*> children;
  // The list is moved out first, so children_ is already empty while the children are removed or
  // deleted; each child's parent_ is cleared before that.
  children.swap(children_);
  for (TreeNode* child : children) {
    child->parent_ = nullptr;
    // A node in a tree leaves its children to the tree; otherwise it deletes them itself.
    if (tree_) tree_->Remove(child);
    else delete child;
  }
}

bool TreeNode::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "itemattr") {
    label_->ApplyAttributeList(value);
  } else if (name == "folderattr") {
    folder_->ApplyAttributeList(value);
    // A zero-width folder button takes no room at all.
    if (folder_->GetFixedWidth() == 0 && !folder_->GetAttribute("width").empty()) folder_->hide();
  } else if (name == "defaultexpand") {
    SetExpand(ParseBool(v));
  } else if (name == "itemtextcolor" || name == "itemhottextcolor") {
    auto color = ParseColor(v);
    // An unparsable colour rejects the attribute.
    if (!color) return false;
    if (name == "itemtextcolor") SetItemTextColor(*color);
    else SetItemHotTextColor(*color);
  } else if (name == "visible") {
    // hidden_ is only one condition: ShouldShow also needs every ancestor expanded.
    hidden_ = !ParseBool(v);
    UpdateShown();
  } else {
    return ListContainerElement::SetAttribute(name, value);
  }
  Remember(name, value);
  return true;
}

std::string TreeNode::GetText() const { return label_->GetText(); }
void TreeNode::SetText(const std::string& text) {
  Control::SetText(text);
  label_->SetText(text);
}

void TreeNode::SetEnabled(bool enabled) {
  ListContainerElement::SetEnabled(enabled);
  label_->SetEnabled(enabled);
}

void TreeNode::SetItemTextColor(const QColor& color) { label_->SetTextColor(color); }
void TreeNode::SetItemHotTextColor(const QColor& color) {
  // The hot colour reaches the label as an ARGB hex attribute such as "#ff112233".
  label_->SetAttribute("hottextcolor", color.name(QColor::HexArgb).toStdString());
}

int TreeNode::GetDepth() const {
  int depth = 0;
  // Counts ancestors: a root is at depth 0 and its child at depth 1.
  for (TreeNode* p = parent_; p; p = p->parent_) ++depth;
  return depth;
}

TreeNode* TreeNode::GetChildNode(int index) const {
  return index >= 0 && index < GetCountChild() ? children_[index] : nullptr;
}

bool TreeNode::Add(TreeNode* child) {
  // Refuses null, the node itself and a child that already has a parent.
  if (!child || child == this || child->parent_) return false;
  children_.push_back(child);
  child->parent_ = this;
  // parent_ is set first so the depth includes this node; a child of a root gets a 16-pixel
  // margin.
  child->row_->setContentsMargins(kIndentPerLevel * child->GetDepth(), 0, 0, 0);
  // In a tree, every node of the subtree gets the tree before the subtree is inserted as rows;
  // otherwise the child becomes a hidden widget child of this node.
  if (tree_) {
    std::vector<TreeNode*> nodes;
    child->CollectSubtree(&nodes);
    for (TreeNode* node : nodes) node->SetTree(tree_);
    tree_->InsertSubtree(child);
  } else {
    child->setParent(this);
    child->hide();
  }
  return true;
}

bool TreeNode::Remove(TreeNode* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  // In a tree the tree does the removal, and its result is returned.
  if (tree_) return tree_->Remove(child);
  children_.erase(it);
  // Outside a tree, deleting the child also deletes its own children, through its destructor.
  delete child;
  return true;
}

void TreeNode::SetExpand(bool expand) {
  expanded_ = expand;
  folder_->Selected(expand, false);
  std::vector<TreeNode*> nodes;
  // The list holds this node and all its descendants, and each of them is checked again.
  CollectSubtree(&nodes);
  if (tree_) {
    tree_->UpdateShownRows(nodes);
    return;
  }
  for (TreeNode* node : nodes) node->UpdateShown();
}

void TreeNode::SetTree(TreeView* tree) { tree_ = tree; }

void TreeNode::CollectSubtree(std::vector<TreeNode*>* out) {
  out->push_back(this);
  for (TreeNode* child : children_) child->CollectSubtree(out);
}

bool TreeNode::ShouldShow() const {
  bool shown = !hidden_;
  // Stops at the first collapsed ancestor: a visible node whose parent is expanded but whose
  // grandparent is collapsed is not shown.
  for (TreeNode* p = parent_; p && shown; p = p->parent_) shown = p->expanded_;
  return shown;
}

void TreeNode::UpdateShown() {
  // Outside a tree nothing changes.
  if (tree_) setVisible(ShouldShow());
}

}  // namespace tavrin::ui
