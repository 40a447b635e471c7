// CDialogBuilder with the skin package: trees from skin files, window attributes, lookups.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/resource_package.h"

namespace ui {

// Failures name the result.
void PrintTo(ReadResult result, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must stand in the order of ReadResult, and a
    // new enumerator needs a name here as well. GoogleTest finds this function through its
    // argument's namespace, which is why it lives in ui.
    static const char* const kNames[] = {"ok", "missing", "tooLarge", "damaged"};
    *out << kNames[static_cast<int>(result)];
}

} // namespace ui

namespace {

TEST(ResourcePackageTest, ReadsEntriesFromThePackageIgnoringCase) {
    // The extra entry is packed next to the fixture's own files, such as red.png. The package
    // object has to outlive the reads below.
    uitest::SkinPackage package(std::vector<uitest::ZipEntry>{{"sub/Inner.XML", "<x/>"}});
    ASSERT_TRUE(package.ok());
    std::string bytes;
    ASSERT_EQ(ui::ReadResult::ok, ui::ReadResource(L"red.png", &bytes));
    EXPECT_EQ(uitest::RedPng(), bytes);
    // The request differs from the stored name sub/Inner.XML in case and in its separator. Both
    // are evened out before the entry is looked up.
    ASSERT_EQ(ui::ReadResult::ok, ui::ReadResource(L"SUB\\inner.xml", &bytes));
    EXPECT_EQ("<x/>", bytes);
    EXPECT_EQ(ui::ReadResult::missing, ui::ReadResource(L"missing.xml", &bytes));
}

TEST(ResourcePackageTest, ReadsFromTheResourceFolderWithoutPackage) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir / L"plain.xml", "<y/>"));
    // The resource path and package are static settings shared by the whole process, not by one
    // manager, so what is set here would reach later tests.
    CPaintManagerUI::SetResourcePath(dir.path().c_str());
    CPaintManagerUI::SetResourceZip(L"");
    std::string bytes;
    EXPECT_EQ(ui::ReadResult::ok, ui::ReadResource(L"plain.xml", &bytes));
    EXPECT_EQ("<y/>", bytes);
    // The temporary folder goes away with dir, so the shared path must not keep pointing at it.
    CPaintManagerUI::SetResourcePath(L"");
}

TEST(ResourcePackageTest, RefusesResourcesLargerThanTheLimit) {
    // The limit itself is still allowed: the cases below use exactly this size and one byte more,
    // so a comparison that is off by one fails.
    const size_t limit = static_cast<size_t>(ui::kMaxResourceSize);
    test::TempDir dir;
    ASSERT_TRUE(uitest::WriteZip(dir / L"bt.dat", {{"limit.png", std::string(limit, 'a')},
                                                   {"over.png", std::string(limit + 1, 'a')}}));
    // The sizes in the headers are all the reader knows before it allocates.
    ASSERT_TRUE(
        uitest::WriteZipClaimingSize(dir / L"forged.dat", "forged.png", "tiny", 0x38000000u));
    // The disk reader has a limit check of its own, so it gets its own oversized file besides the
    // zip entries.
    ASSERT_TRUE(test::WriteFileBytes(dir / L"over.xml", std::string(limit + 1, ' ')));

    struct Case {
        const char* name;
        // Wrapping each read in a function lets zip entries and disk files share one table. The
        // lambdas refer to dir, which outlives the loop.
        std::function<ui::ReadResult(std::string*)> read;
        ui::ReadResult expected;
    } cases[] = {
        {"entry at the limit",
         [&](std::string* bytes) { return ui::ReadZipEntry(dir / L"bt.dat", L"limit.png", bytes); },
         ui::ReadResult::ok},
        {"entry one byte over",
         [&](std::string* bytes) { return ui::ReadZipEntry(dir / L"bt.dat", L"over.png", bytes); },
         ui::ReadResult::tooLarge},
        {"entry claiming 896 MB",
         [&](std::string* bytes) {
             // 0x38000000 is 896 * 1048576, while the content given for the entry is the four
             // bytes "tiny". The result has to be tooLarge, decided from the claimed size, rather
             // than a failure after allocating that much.
             return ui::ReadZipEntry(dir / L"forged.dat", L"forged.png", bytes);
         },
         ui::ReadResult::tooLarge},
        {"file one byte over",
         [&](std::string* bytes) { return ui::ReadDiskFile(dir / L"over.xml", bytes); },
         ui::ReadResult::tooLarge},
    };
    for (const auto& c : cases) {
        // A fresh string for each case: a refused read has to leave the output empty, and
        // leftovers from the case before would hide that.
        std::string bytes;
        EXPECT_EQ(c.expected, c.read(&bytes)) << c.name;
        if (c.expected == ui::ReadResult::ok)
            EXPECT_EQ(limit, bytes.size()) << c.name;
        else
            EXPECT_TRUE(bytes.empty()) << c.name;
    }
}

// A skin document of levels nested elements: Window, then VerticalLayouts, then a Button.
std::string NestedSkin(int levels) {
    // Window and Button are two of the levels, so levels - 2 layouts go between them.
    // NestedSkin(3) gives Window, one VerticalLayout and the Button. The count has to be at least
    // 2.
    std::string text = "<Window>";
    for (int i = 0; i < levels - 2; ++i)
        text += "<VerticalLayout>";
    text += "<Button name=\"Deepest\"/>";
    for (int i = 0; i < levels - 2; ++i)
        text += "</VerticalLayout>";
    return text + "</Window>";
}

TEST(DialogBuilderTest, RefusesSkinsTooLargeOrNestedTooDeep) {
    const int depth = CDialogBuilder::kMaxNestingDepth;
    // The skins sit on either side of the depth limit. The huge one is a small, valid document
    // followed by as many blanks as the size limit has bytes, so it fails for its size and not for
    // its content.
    uitest::SkinPackage package(std::vector<uitest::ZipEntry>{
        {"at_limit.xml", NestedSkin(depth)},
        {"one_deeper.xml", NestedSkin(depth + 1)},
        {"huge.xml", "<Window><Button name=\"Deepest\"/></Window>" +
                         std::string(static_cast<size_t>(ui::kMaxResourceSize), ' ')},
    });
    ASSERT_TRUE(package.ok());
    const std::wstring tooDeep =
        L"elements nest deeper than " + std::to_wstring(depth) + L" levels";
    // Shifting right by 20 turns bytes into whole megabytes, as the message prints them. Both
    // expected texts are built from the constants, so changing a limit does not break the test.
    const std::wstring tooLarge = L"skin file huge.xml is larger than " +
                                  std::to_wstring(ui::kMaxResourceSize >> 20) + L" MB";
    struct Case {
        const wchar_t* skin;
        std::wstring error; // empty: the skin builds
    } cases[] = {
        {L"at_limit.xml", L""},
        {L"one_deeper.xml", tooDeep},
        {L"huge.xml", tooLarge},
    };
    for (const auto& c : cases) {
        // Each case gets its own manager and builder, so neither a tree nor an error text from the
        // skin before can satisfy the checks.
        CPaintManagerUI manager;
        CDialogBuilder builder;
        CControlUI* root = builder.Create(c.skin, nullptr, nullptr, &manager);
        wchar_t error[128] = L"";
        builder.GetLastErrorMessage(error, 128);
        if (c.error.empty()) {
            ASSERT_NE(nullptr, root) << c.skin;
            ASSERT_TRUE(manager.AttachDialog(root)) << c.skin;
            // Finding the innermost button shows that a skin at the limit is built to its last
            // level and not cut short.
            EXPECT_NE(nullptr, manager.FindControl(L"Deepest")) << c.skin;
            EXPECT_STREQ(L"", error) << c.skin;
        } else {
            EXPECT_EQ(nullptr, root) << c.skin;
            EXPECT_EQ(c.error, error) << c.skin;
        }
    }
}

// Apart from the cases above: building this recursively overflows the stack and ends the whole
// test program, which would take the other cases' results with it.
TEST(DialogBuilderTest, RefusesAVeryDeepSkinWithoutRecursingIntoIt) {
    // Each layout adds 33 characters of opening and closing tag, so 100000 levels make about 3.3
    // MB. That has to stay within kMaxResourceSize, or the size check would refuse the skin before
    // its depth is looked at.
    uitest::SkinPackage package(
        std::vector<uitest::ZipEntry>{{"very_deep.xml", NestedSkin(100000)}});
    ASSERT_TRUE(package.ok());
    CPaintManagerUI manager;
    CDialogBuilder builder;
    EXPECT_EQ(nullptr, builder.Create(L"very_deep.xml", nullptr, nullptr, &manager));
    wchar_t error[128] = L"";
    builder.GetLastErrorMessage(error, 128);
    // The same message as for one level too many: the depth is what stops the build, however far
    // the skin goes beyond it.
    EXPECT_EQ(L"elements nest deeper than " + std::to_wstring(CDialogBuilder::kMaxNestingDepth) +
                  L" levels",
              error);
}

TEST(DialogBuilderTest, BuildsTheTreeAndAppliesWindowAttributes) {
    uitest::SkinPackage package;
    ASSERT_TRUE(package.ok());
    CPaintManagerUI manager;
    CDialogBuilder builder;
    // The manager is passed to Create so that the attributes of the Window element, such as size,
    // caption, round corner and fonts, have somewhere to go.
    CControlUI* root = builder.Create(L"test.xml", nullptr, nullptr, &manager);
    ASSERT_NE(nullptr, root);
    ASSERT_TRUE(manager.AttachDialog(root));

    EXPECT_EQ(400, manager.GetInitSize().cx);
    EXPECT_EQ(300, manager.GetInitSize().cy);
    RECT caption = manager.GetCaptionRect();
    EXPECT_EQ(40, caption.bottom);
    EXPECT_EQ(6, manager.GetRoundCorner().cx);
    // Font 1 has to be a font of its own, while index -1 falls back to the same font as index 0.
    EXPECT_NE(manager.GetFont(1), manager.GetFont(0));
    EXPECT_EQ(manager.GetFont(0), manager.GetFont(-1));

    struct Case {
        const wchar_t* name;
        const wchar_t* cls;
    } cases[] = {
        {L"Root", L"VerticalLayoutUI"},   {L"TitleTxt", L"LabelUI"},
        {L"CloseBtn", L"ButtonUI"},       {L"OptA", L"OptionUI"},
        {L"ProgressCtrl", L"ProgressUI"}, {L"InfoTxt", L"TextUI"},
        {L"domainlist", L"ListUI"},       {L"RedBox", L"ControlUI"},
        {L"ResolutionCombo", L"ComboUI"}, {L"Filler", L"ControlUI"},
    };
    for (const auto& c : cases) {
        // The lookup is asserted because the next line follows the pointer. The class names are
        // the C++ names without the leading C.
        CControlUI* control = manager.FindControl(c.name);
        ASSERT_NE(nullptr, control) << c.name;
        EXPECT_STREQ(c.cls, control->GetClass()) << c.name;
    }
    // A name that is not in the tree gives null rather than some default control.
    EXPECT_EQ(nullptr, manager.FindControl(L"Unknown"));
    EXPECT_EQ(nullptr, manager.FindControl(L"InsideUnknown"));
    EXPECT_STREQ(L"标题", manager.FindControl(L"TitleTxt")->GetText());

    // GetClass was compared for this name in the loop above, which is what the unchecked cast
    // relies on. The count is asserted because the next line follows the pointer to row 0.
    auto* list = static_cast<CListUI*>(manager.FindControl(L"domainlist"));
    ASSERT_EQ(1, list->GetCount());
    EXPECT_STREQ(L"一区", list->GetItemAt(0)->GetText());
    auto* combo = static_cast<CComboUI*>(manager.FindControl(L"ResolutionCombo"));
    EXPECT_EQ(2, combo->GetCount());
}

TEST(DialogBuilderTest, FindsControlsByPointTopmostFirst) {
    uitest::SkinPackage package;
    CPaintManagerUI manager;
    CDialogBuilder builder;
    // Attaching gives the tree its manager and the 400 by 300 window size, and the points below
    // are looked up in the resulting layout.
    ASSERT_TRUE(manager.AttachDialog(builder.Create(L"test.xml", nullptr, nullptr, &manager)));

    struct Case {
        // Root covers the whole window, so it is the answer where nothing lies on top of it, as at
        // (250, 20). The point (399, 299) is the last pixel inside, because right and bottom edges
        // do not belong to a rectangle.
        POINT pt;
        const wchar_t* name;
    } cases[] = {
        {{380, 15}, L"CloseBtn"},     {{250, 20}, L"Root"},   {{20, 60}, L"OptA"},
        {{100, 85}, L"ProgressCtrl"}, {{20, 160}, L"RedBox"}, {{399, 299}, L"Root"},
    };
    for (const auto& c : cases) {
        CControlUI* control = manager.FindControl(c.pt);
        ASSERT_NE(nullptr, control) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(CStdString(c.name), control->GetName()) << c.pt.x << "," << c.pt.y;
    }
    // Float controls sit at their pos inside the root.
    RECT pos = manager.FindControl(L"CloseBtn")->GetPos();
    // Left 370 and bottom 30 explain the first case above: (380, 15) lies in both the button and
    // Root, and the button wins because it is on top.
    EXPECT_EQ(370, pos.left);
    EXPECT_EQ(30, pos.bottom);
    // A point outside the window hits nothing, not even Root.
    EXPECT_EQ(nullptr, manager.FindControl(POINT{500, 500}));
    // A list row is found in its list.
    CControlUI* row = manager.FindControl(POINT{230, 60});
    // The hit goes down to the row itself and does not stop at the list that holds it.
    ASSERT_NE(nullptr, row);
    EXPECT_STREQ(L"ListLabelElementUI", row->GetClass());
}

TEST(DialogBuilderTest, BuildsFromTextAndFailsWithoutDocument) {
    uitest::SkinPackage package;
    CDialogBuilder builder;
    // Create takes the name of a skin file or the markup itself. Both a name that cannot be found
    // and markup that breaks off give null.
    EXPECT_EQ(nullptr, builder.Create(L"missing.xml"));
    CDialogBuilder broken;
    EXPECT_EQ(nullptr, broken.Create(L"<Window><Button"));

    CDialogBuilder inline_;
    // This tree is built without a manager and gets one when it is attached.
    CControlUI* root = inline_.Create(L"<Window><HorizontalLayout><Button name=\"A\" width=\"50\"/>"
                                      L"<Button name=\"B\"/></HorizontalLayout></Window>");
    ASSERT_NE(nullptr, root);
    CPaintManagerUI manager;
    // The size has to be known before attaching, because B's width depends on it: A takes its
    // fixed 50 and B the remaining 200 - 50 = 150, starting where A ends.
    manager.SetInitSize(200, 40);
    manager.AttachDialog(root);
    EXPECT_EQ(50, manager.FindControl(L"A")->GetWidth());
    EXPECT_EQ(50, manager.FindControl(L"B")->GetPos().left);
    EXPECT_EQ(150, manager.FindControl(L"B")->GetWidth());
}

// Vertical and horizontal layouts are one routine over an axis: the same children, mirrored,
// must land on mirrored rectangles (fixed extent, padding, child padding, shared rest, fixed
// extent across the axis).
struct StackCase {
    const wchar_t* markup;
    // Client size given to the manager before the tree is attached. The expected rectangles below
    // are in the coordinates of this window.
    SIZE window;
    RECT a, b, c;
};

class StackLayoutTest : public testing::TestWithParam<StackCase> {};

TEST_P(StackLayoutTest, PlacesFixedPaddedAndSharingChildren) {
    const StackCase& param = GetParam();
    uitest::SkinPackage package;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(param.markup);
    ASSERT_NE(nullptr, root);
    CPaintManagerUI manager;
    manager.SetInitSize(param.window.cx, param.window.cy);
    manager.AttachDialog(root);
    // The names tie each expected rectangle to a child, so the markup of each case has to name its
    // buttons A, B and C.
    const struct {
        const wchar_t* name;
        RECT expected;
    } children[] = {{L"A", param.a}, {L"B", param.b}, {L"C", param.c}};
    for (const auto& child : children) {
        const RECT pos = manager.FindControl(child.name)->GetPos();
        // RECT has no comparison operator, so the edges are compared one by one, which also shows
        // which edge of which child is off.
        EXPECT_EQ(child.expected.left, pos.left) << child.name;
        EXPECT_EQ(child.expected.top, pos.top) << child.name;
        EXPECT_EQ(child.expected.right, pos.right) << child.name;
        EXPECT_EQ(child.expected.bottom, pos.bottom) << child.name;
    }
}

// Vertical case: A uses 3 + 30 + 5 = 38 of the 200, and two gaps of 4 use 8. The remaining 154 is
// shared, 77 each, by B and C, so B runs from 42 to 119 and C from 123 to 200. A's side padding of
// 2 and 4 narrows it to 2 through 96. The horizontal case swaps the axes, and with them the order
// of the padding values.
INSTANTIATE_TEST_SUITE_P(
    Axes, StackLayoutTest,
    testing::Values(
        StackCase{L"<Window><VerticalLayout childpadding=\"4\">"
                  L"<Button name=\"A\" height=\"30\" padding=\"2,3,4,5\"/><Button name=\"B\"/>"
                  L"<Button name=\"C\" width=\"40\"/></VerticalLayout></Window>",
                  {100, 200},
                  {2, 3, 96, 33},
                  {0, 42, 100, 119},
                  {0, 123, 40, 200}},
        StackCase{L"<Window><HorizontalLayout childpadding=\"4\">"
                  L"<Button name=\"A\" width=\"30\" padding=\"3,2,5,4\"/><Button name=\"B\"/>"
                  L"<Button name=\"C\" height=\"40\"/></HorizontalLayout></Window>",
                  {200, 100},
                  {3, 2, 33, 96},
                  {42, 0, 119, 100},
                  {123, 0, 200, 40}}));

} // namespace
