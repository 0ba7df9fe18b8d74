#include "features/reverse/XmlTree.h"

using namespace Qt::StringLiterals;

namespace {

QString Label(const TXmlNode &node, const QString &name)
{
    return node.IsTextElement() ? name + u'=' + node.Text() : name;
}

// A node whose item is made and whose children are being walked.
struct TOpenNode
{
    TXmlNode Node;
    qsizetype Item;
    bool IsAddress;
    TXmlNode NextChild;
};

} // namespace

TXmlTree BuildXmlTree(const TXMLDocument &document)
{
    TXmlTree tree;
    const TXmlNode root = document.DocumentElement();
    if (root.IsNull())
        return tree;

    std::vector<TOpenNode> open;
    const auto addItem = [&](const TXmlNode &node, qsizetype parent) {
        const QString name = node.NodeName();
        tree.Items.push_back({ Label(node, name), parent });
        open.push_back({ node, static_cast<qsizetype>(tree.Items.size() - 1), name == u"address"_s,
            node.FirstChild() });
    };

    try {
        addItem(root, -1);
        while (!open.empty()) {
            TOpenNode &top = open.back();
            if (!top.NextChild.IsNull()) {
                const TXmlNode child = top.NextChild;
                top.NextChild = child.NextSibling();
                addItem(child, top.Item);
                continue;
            }
            open.pop_back();
            // The status text is taken after each child of an "address" is complete,
            // so the first address with content fills it.
            if (!open.empty() && open.back().IsAddress && tree.StatusText.isEmpty())
                tree.StatusText = open.back().Node.Text();
        }
    } catch (const ERavelinError &error) {
        tree.Error = error;
        return tree;
    }

    tree.Expanded.push_back(0);
    if (tree.Items.size() > 1)
        tree.Expanded.push_back(1);
    tree.Selected = 0;
    return tree;
}
