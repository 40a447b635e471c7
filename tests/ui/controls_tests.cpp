// Controls without a window: option groups, progress values, list contents, event delegates.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include "ui/render.h"

#include <string>
#include <vector>

namespace {

// Records notifications as "type:sender".
class NotifyLog : public INotifyUI {
public:
    // The name is read through pSender, so a message without a sender is logged with "-" in its
    // place instead of following a null pointer. A click on pel1024_768 becomes
    // "click:pel1024_768".
    void Notify(TNotifyUI& msg) override {
        entries.push_back(std::wstring(msg.sType) + L":" +
                          (msg.pSender ? std::wstring(msg.pSender->GetName()) : L"-"));
    }
    std::vector<std::wstring> entries;
};

// A manager with a tree built from text.
class TreeTest : public ::testing::Test {
protected:
    // The size is set before AttachDialog so the tree has a 300 by 200 area to be laid out in. The
    // log is registered last, so notifications sent while the tree is built and attached are not
    // recorded, and tests can compare the log exactly. A failed ASSERT_NE returns from Build
    // alone: the calling test goes on with an empty manager.
    void Build(const wchar_t* xml) {
        CDialogBuilder builder;
        CControlUI* root = builder.Create(xml, nullptr, nullptr, &manager);
        ASSERT_NE(nullptr, root);
        manager.SetInitSize(300, 200);
        manager.AttachDialog(root);
        manager.AddNotifier(&log);
    }
    // The cast is unchecked: T has to match the class of the element with that name in the markup,
    // and a name that is not in the tree gives null.
    template <class T> T* Find(const wchar_t* name) {
        return static_cast<T*>(manager.FindControl(name));
    }

    CPaintManagerUI manager;
    NotifyLog log;
};

TEST_F(TreeTest, OptionGroupKeepsOneSelected) {
    Build(L"<Window><Container>"
          L"<Option name=\"pel800_600\" group=\"res\" selected=\"true\"/>"
          L"<Option name=\"pel1024_768\" group=\"res\" selected=\"true\"/>"
          L"<Option name=\"pel1280_800\" group=\"res\"/>"
          L"<Option name=\"Loose\"/></Container></Window>");
    auto* a = Find<COptionUI>(L"pel800_600");
    auto* b = Find<COptionUI>(L"pel1024_768");
    auto* c = Find<COptionUI>(L"pel1280_800");
    auto* loose = Find<COptionUI>(L"Loose");
    // The skin marked two: the first one wins.
    EXPECT_TRUE(a->IsSelected());
    EXPECT_FALSE(b->IsSelected());

    // Selecting from code follows the same group rule as a click: pel800_600 loses its selection
    // to pel1280_800. Loose has no group attribute, so the change does not reach it.
    c->Selected(true);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(c->IsSelected());
    EXPECT_FALSE(loose->IsSelected());

    // The Selected call above ran with the log already registered, so its entries are dropped
    // before the exact comparison below.
    log.entries.clear();
    // Clicking a grouped option: "click" first (old selection), then the change.
    EXPECT_TRUE(b->Activate());
    // The option that loses the selection reports before the one that gains it. Here pel1280_800
    // was selected, so its selectchanged comes first and pel1024_768 follows.
    std::vector<std::wstring> expected = {L"click:pel1024_768", L"selectchanged:pel1280_800",
                                          L"selectchanged:pel1024_768"};
    EXPECT_EQ(expected, log.entries);
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(c->IsSelected());

    // A grouped option stays selected when clicked again; a loose one toggles.
    b->Activate();
    EXPECT_TRUE(b->IsSelected());
    // Without a group no other option can take the selection over, so a click has to be able to
    // switch it off again: the first click selects, the second deselects.
    loose->Activate();
    EXPECT_TRUE(loose->IsSelected());
    loose->Activate();
    EXPECT_FALSE(loose->IsSelected());

    // Disabled options do not click.
    loose->SetEnabled(false);
    // Emptied so that the check below sees just what the disabled option sends, not the entries of
    // the two toggles.
    log.entries.clear();
    EXPECT_FALSE(loose->Activate());
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(TreeTest, ProgressKeepsItsValueInRange) {
    Build(L"<Window><Progress name=\"ProgressCtrl\" min=\"0\" max=\"200\" value=\"50\"/></Window>");
    auto* bar = Find<CProgressUI>(L"ProgressCtrl");
    EXPECT_EQ(200, bar->GetMaxValue());
    // Values outside 0 to 200 are pulled to the nearer end rather than refused: 250 becomes 200
    // and -5 becomes 0. Both ends themselves are valid values.
    struct Case {
        int set;
        int expected;
    } cases[] = {{100, 100}, {200, 200}, {250, 200}, {-5, 0}, {0, 0}};
    for (const auto& c : cases) {
        bar->SetValue(c.set);
        EXPECT_EQ(c.expected, bar->GetValue()) << c.set;
    }
    // Lowering the maximum has to correct the current value as well: 150 is within 0 to 200 but
    // not within 0 to 100, so it drops to 100.
    bar->SetValue(150);
    bar->SetMaxValue(100);
    EXPECT_EQ(100, bar->GetValue());
}

TEST_F(TreeTest, ListAddsRemovesAndRefusesNonRows) {
    Build(L"<Window><List name=\"domainlist\" itemheight=\"27\"/></Window>");
    auto* list = Find<CListUI>(L"domainlist");
    EXPECT_EQ(0, list->GetCount());

    std::vector<CListLabelElementUI*> rows;
    for (const wchar_t* name : {L"one", L"two", L"three"}) {
        auto* row = new CListLabelElementUI;
        // A successful Add hands the row to the list, which is why the test does not delete it.
        // The text is set after the row has joined the list.
        ASSERT_TRUE(list->Add(row));
        row->SetText(name);
        rows.push_back(row);
    }
    EXPECT_EQ(3, list->GetCount());
    EXPECT_EQ(rows[1], list->GetItemAt(1));
    EXPECT_EQ(2, rows[2]->GetIndex());
    // Row rectangles are worked out in the layout pass, so it has to run before heights and
    // positions are read. Each row then gets the list's itemheight of 27, and the next one starts
    // where the row before it ends.
    manager.UpdateLayout();
    EXPECT_EQ(27, rows[0]->GetHeight());
    EXPECT_EQ(rows[0]->GetPos().bottom, rows[1]->GetPos().top);

    // A plain button is not a list row, so Add refuses it. After a refusal the control still
    // belongs to the caller, hence the delete. Null is refused in the same way.
    auto* notRow = new CButtonUI;
    EXPECT_FALSE(list->Add(notRow));
    delete notRow;
    EXPECT_FALSE(list->Add(nullptr));

    // The rows behind the removed one move up: "two" goes from index 1 to 0. The pointer rows[0]
    // is not used again after this.
    EXPECT_TRUE(list->Remove(rows[0]));
    EXPECT_EQ(2, list->GetCount());
    EXPECT_EQ(0, rows[1]->GetIndex());
    EXPECT_STREQ(L"two", list->GetItemAt(0)->GetText());
    // An index past the end gives null, so callers can probe without comparing against GetCount
    // first.
    EXPECT_EQ(nullptr, list->GetItemAt(5));

    list->RemoveAll();
    EXPECT_EQ(0, list->GetCount());
    // -1 stands for no selected row.
    EXPECT_EQ(-1, list->GetCurSel());
}

TEST_F(TreeTest, SelectingARowNotifiesItemSelect) {
    Build(L"<Window><List name=\"domainlist\"><ListLabelElement text=\"a\"/>"
          L"<ListLabelElement text=\"b\"/></List></Window>");
    auto* list = Find<CListUI>(L"domainlist");
    // One selection makes exactly one entry, and its sender is the list rather than the row. An
    // index without a row, such as 7 in a list of two, returns false.
    EXPECT_TRUE(list->SelectItem(1));
    EXPECT_EQ(1, list->GetCurSel());
    EXPECT_TRUE(static_cast<CListElementUI*>(list->GetItemAt(1))->IsSelected());
    ASSERT_EQ(1u, log.entries.size());
    EXPECT_EQ(L"itemselect:domainlist", log.entries[0]);
    EXPECT_FALSE(list->SelectItem(7));
}

TEST_F(TreeTest, ComboSelectionStartingPastItsRowsMovesSafely) {
    // A skin's "cursel" can name a row the combo never gets.
    Build(L"<Window><Combo name=\"res\" cursel=\"5\"><ListLabelElement text=\"a\"/>"
          L"<ListLabelElement text=\"b\"/></Combo></Window>");
    auto* combo = Find<CComboUI>(L"res");
    // The old index 5 has no row behind it, so the combo must not try to deselect one there before
    // it moves to row 1. The combo then shows the text of the chosen row.
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_EQ(1, combo->GetCurSel());
    EXPECT_STREQ(L"b", combo->GetText());
    ASSERT_EQ(1u, log.entries.size());
    EXPECT_EQ(L"itemselect:res", log.entries[0]);
}

// The handlers are plain functions without state of their own, so the count is global. A test that
// reads it sets it to 0 first.
int g_eventCount = 0;
// Returning true lets the event go on to the next handler and to the control.
bool CountEvent(void*) {
    ++g_eventCount;
    return true;
}
// Returning false ends the event: the control does not act on it.
bool StopEvent(void*) {
    return false;
}

TEST(DelegateTest, EventSourceCallsHandlersAndStops) {
    CButtonUI button;
    g_eventCount = 0;
    button.OnEvent += MakeDelegate(&CountEvent);
    // Two delegates made from the same function compare equal, so the second one is not stored and
    // one event raises the count to 1, not 2.
    button.OnEvent += MakeDelegate(&CountEvent); // added once only
    TEventUI event;
    event.Type = UIEVENT_BUTTONDOWN;
    event.ptMouse = POINT{-1, -1};
    button.Event(event);
    EXPECT_EQ(1, g_eventCount);

    button.OnEvent += MakeDelegate(&StopEvent);
    // Calling the source directly gives the joint answer of its handlers: CountEvent returns true,
    // but the false from StopEvent decides.
    EXPECT_FALSE(button.OnEvent(&event));
    button.OnEvent -= MakeDelegate(&StopEvent);
    // Removal matches by function, so a newly made delegate finds the stored one. One removal is
    // enough to empty the source, which also shows that the double add left no second entry.
    button.OnEvent -= MakeDelegate(&CountEvent);
    EXPECT_FALSE(static_cast<bool>(button.OnEvent));
}

TEST_F(TreeTest, AHandlerThatStopsAnEventKeepsTheControlFromActingOnIt) {
    Build(L"<Window><List name=\"domainlist\"><ListLabelElement text=\"a\"/>"
          L"<ListLabelElement text=\"b\"/></List></Window>");
    auto* list = Find<CListUI>(L"domainlist");
    CControlUI* row = list->GetItemAt(1);
    struct Case {
        const char* name;
        bool (*handler)(void*);
        int selectedAfterPress;
    } cases[] = {{"handler lets it through", &CountEvent, 1}, {"handler stops it", &StopEvent, -1}};
    for (const auto& c : cases) {
        // The first case leaves row 1 selected. Without this reset the second case would read 1
        // even though its press was stopped.
        list->SelectItem(-1);
        row->OnEvent += MakeDelegate(c.handler);
        TEventUI press;
        press.Type = UIEVENT_BUTTONDOWN;
        press.pSender = row;
        press.ptMouse = POINT{5, 5};
        row->Event(press);
        // The row is shared by the cases, so each handler is taken off again before the next one
        // is added.
        row->OnEvent -= MakeDelegate(c.handler);
        EXPECT_EQ(c.selectedAfterPress, list->GetCurSel()) << c.name;
    }
}

TEST(AttributeTest, ParsesSkinValues) {
    // Eight digits are read as alpha, red, green, blue. Six digits get full alpha, so #102030
    // equals #FF102030. Text that is not a color gives 0.
    EXPECT_EQ(0xFF102030u, ui::ParseColor(L"#FF102030"));
    EXPECT_EQ(0xFF102030u, ui::ParseColor(L"#102030"));
    EXPECT_EQ(0x80FFFFFFu, ui::ParseColor(L"#80FFFFFF"));
    EXPECT_EQ(0u, ui::ParseColor(L"nonsense"));
    RECT rc = ui::ParseRect(L"1, 2,3,4");
    EXPECT_EQ(1, rc.left);
    EXPECT_EQ(4, rc.bottom);
    ui::ImageDrawing image;
    ASSERT_TRUE(
        ui::ParseImageDescription(L"file='bg.png' source='0,0,10,20' corner='2,2,2,2'", &image));
    EXPECT_STREQ(L"bg.png", image.file);
    EXPECT_TRUE(image.hasSource);
    EXPECT_EQ(20, image.source.bottom);
    EXPECT_EQ(2, image.corner.left);
    // The same object is parsed into again on purpose: a plain file name has to clear the source
    // flag left by the description before it.
    ASSERT_TRUE(ui::ParseImageDescription(L"plain.png", &image));
    EXPECT_STREQ(L"plain.png", image.file);
    EXPECT_FALSE(image.hasSource);
}

} // namespace

namespace {

TEST_F(TreeTest, FloatControlKeepsThePlaceItWasMovedTo) {
    Build(L"<Window><Container><Container float=\"true\" pos=\"10,20,210,120\">"
          L"<Progress name=\"Bar\" float=\"true\" pos=\"50,10,150,20\"/>"
          L"<Control name=\"Spark\" float=\"true\" pos=\"45,5,55,25\"/></Container>"
          L"</Container></Window>");
    auto* bar = Find<CControlUI>(L"Bar");
    auto* spark = Find<CControlUI>(L"Spark");
    EXPECT_EQ(60, bar->GetPos().left); // parent at 10 + pos 50
    EXPECT_EQ(50, bar->GetFixedXY().cx);
    EXPECT_EQ(100, bar->GetFixedWidth());

    // Move the spark to the bar's end, in window coordinates as SetPos takes them.
    RECT parent = spark->GetParent()->GetPos();
    // 50 + 100 - 5 = 145, which centers the spark, 10 wide, on the bar's right end at 150. This is
    // still relative to the parent.
    int left = bar->GetFixedXY().cx + bar->GetFixedWidth() - 5;
    RECT moved = {parent.left + left, parent.top + spark->GetFixedXY().cy,
                  parent.left + left + spark->GetFixedWidth(),
                  parent.top + spark->GetFixedXY().cy + spark->GetFixedHeight()};
    spark->SetPos(moved);
    // SetPos was given 10 + 145 = 155 in window coordinates and takes the parent's left of 10 off
    // again to store the float position.
    EXPECT_EQ(145, spark->GetFixedXY().cx);
    // Marks the layout as stale so that UpdateLayout really places the controls again. If SetPos
    // had not stored the new position, the spark would jump back to its markup position of 45.
    manager.NeedUpdate();
    manager.UpdateLayout();
    EXPECT_EQ(155, spark->GetPos().left);
    EXPECT_EQ(10, spark->GetWidth());
}

TEST_F(TreeTest, ListTallerThanItsAreaScrolls) {
    Build(L"<Window><Container><List name=\"domainlist\" float=\"true\" pos=\"0,0,100,139\" "
          L"itemheight=\"27\"/></Container></Window>");
    auto* list = Find<CListUI>(L"domainlist");
    for (int i = 0; i < 12; ++i)
        list->Add(new CListLabelElementUI);
    manager.UpdateLayout();
    // Twelve rows of 27 are 324 high and the area shows 139, which leaves 185 to scroll.
    EXPECT_EQ(12 * 27 - 139, list->GetScrollRange());
    EXPECT_EQ(0, list->GetItemAt(0)->GetPos().top);

    TEventUI wheel;
    wheel.Type = UIEVENT_SCROLLWHEEL;
    // The wheel distance sits in the high word as a signed 16-bit value. The cast keeps its bit
    // pattern, and a negative distance scrolls down, here by one row of 27.
    wheel.wParam = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
    list->GetItemAt(0)->Event(wheel); // rows hand the wheel to their list
    EXPECT_EQ(27, list->GetScrollPos());
    EXPECT_EQ(-27, list->GetItemAt(0)->GetPos().top);
    // A row scrolled out of view is not hit.
    EXPECT_EQ(list->GetItemAt(1), manager.FindControl(POINT{10, 5}));

    // Row 11 ends at 324, so its bottom edge meets the bottom of the area at position 185, the end
    // of the range.
    list->EnsureVisible(11);
    EXPECT_EQ(list->GetScrollRange(), list->GetScrollPos());
    list->RemoveAll();
    EXPECT_EQ(0, list->GetScrollPos());
}

} // namespace
