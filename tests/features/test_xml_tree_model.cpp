/*
 * Checks that TXmlTreeModel presents a flat list of items, each with the index of its parent, as a
 * tree through the Qt model interface. One case loads a small tree and checks its rows, its
 * parents, an edit and clearing. The other loads a tree both wide and deep and walks it down and
 * back up.
 */
#include "features/reverse/XmlTreeModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The model's items in depth-first order, each with its depth, read through the
// model's own index, parent and row count.
QStringList Lines(const QAbstractItemModel &model)
{
    QStringList lines;
    // The lambda gets itself as its first argument, because one held in an auto variable can't
    // name itself inside its own body.
    const auto addBelow = [&](const auto &self, const QModelIndex &parent, int depth) -> void {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            // A wrong parent adds an extra line, so the caller's comparison fails and shows the
            // row.
            if (model.parent(index) != parent)
                lines << u"wrong parent at row %1"_s.arg(row);
            lines << QString(depth * 2, u' ') + index.data().toString();
            self(self, index, depth + 1);
        }
    };
    addBelow(addBelow, QModelIndex(), 0);
    return lines;
}

} // namespace

class TXmlTreeModelTest : public QObject
{
    Q_OBJECT

private slots:
    void ShowsTheItemsAsTheirTree()
    {
        TXmlTreeModel model;
        // Watches the model through SetItems, the edit and Clear, and reports broken model rules
        // as test failures. Declared after the model so that it is destroyed first.
        const QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);

        // The items of <a><b>x</b><c/><address>Main 1</address><!-- --></a>.
        model.SetItems({ { u"a"_s, -1 }, { u"b=x"_s, 0 }, { u"#text"_s, 1 }, { u"c"_s, 0 },
            { u"address=Main 1"_s, 0 }, { u"#text"_s, 4 }, { u"#comment"_s, 0 } });
        QCOMPARE(Lines(model),
            QStringList({ u"a"_s, u"  b=x"_s, u"    #text"_s, u"  c"_s, u"  address=Main 1"_s,
                u"    #text"_s, u"  #comment"_s }));
        // Taking an index apart into row and parent and asking for it again must give the same
        // index.
        for (qsizetype item = 0; item < model.ItemCount(); ++item) {
            const QModelIndex index = model.IndexOfItem(item);
            QCOMPARE(model.index(index.row(), 0, model.parent(index)), index);
        }
        QVERIFY(!model.IndexOfItem(model.ItemCount()).isValid());

        // A label edited in place stays in the model.
        const QModelIndex c = model.index(1, 0, model.index(0, 0));
        QVERIFY(model.flags(c) & Qt::ItemIsEditable);
        QVERIFY(model.setData(c, u"edited"_s));
        QCOMPARE(c.data().toString(), u"edited"_s);

        model.Clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.ItemCount(), 0);
    }

    void WideAndDeepTrees()
    {
        TXmlTreeModel model;
        std::vector<TXmlTreeItem> items { { u"root"_s, -1 } };
        // A chain of 1000 levels, then 10^4 children of the root.
        for (qsizetype i = 1; i <= 1000; ++i)
            items.push_back({ u"level"_s, i - 1 });
        for (int i = 0; i < 10'000; ++i)
            items.push_back({ u"child %1"_s.arg(i), 0 });
        model.SetItems(std::move(items));

        const QModelIndex root = model.index(0, 0);
        // The chain's first level is itself a child of the root and comes before the others, so
        // there are 1 + 10,000 rows and row 10,000 holds child 9999.
        QCOMPARE(model.rowCount(root), 10'001);
        QCOMPARE(model.index(10'000, 0, root).data().toString(), u"child 9999"_s);
        QModelIndex deepest = root;
        for (int level = 0; level < 1000; ++level)
            deepest = model.index(0, 0, deepest);
        QCOMPARE(model.rowCount(deepest), 0);
        QModelIndex up = deepest;
        for (int level = 0; level < 1000; ++level)
            up = model.parent(up);
        QCOMPARE(up, root);
        QVERIFY(!model.parent(root).isValid());
    }
};

QTEST_GUILESS_MAIN(TXmlTreeModelTest)
#include "test_xml_tree_model.moc"
