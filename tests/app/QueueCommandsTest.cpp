// Each queue command's answers and refusals, on the real frame.
#include <functional>

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/utils.h>

#include "app/SchedulerFixture.h"
#include "core/NarrowText.h"

namespace {
// Expected texts here are narrow literals, so toolkit strings are turned into UTF-8 before they
// are compared.
std::string S(const wxString& text)
{
    return text.utf8_string();
}

struct Refusal {
    const char* name;
    int id;
    const char* line;  // nullptr: nothing is logged
};

// Runs each command in turn: it logs exactly its line (or nothing), and `after`
// checks what must still hold once it has run.
template <size_t N>
void ExpectRefusals(SchedulerFixture& fixture, const Refusal (&cases)[N], const std::function<void()>& after)
{
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken afresh for each command, so only what this command adds is judged,
        // whatever the ones before it logged.
        const size_t before = fixture.LogMessages().size();
        fixture.Command(c.id);
        const auto messages = fixture.LogMessages();
        // A wrong count leaves the helper at once: messages.back() below would otherwise be an
        // older command's line, or be read from an empty list.
        ASSERT_EQ(messages.size(), before + (c.line ? 1 : 0));
        if (c.line) {
            EXPECT_EQ(messages.back(), c.line);
        }
        after();
    }
}
}  // namespace

TEST_F(SchedulerFixture, CommandsOnAnEmptyIdleListSayWhyTheyDoNothing)
{
    const Refusal cases[] = {
        {"Delete All Items", ID_DELETE_ALL, "No items to delete"},
        {"Upload Now", ID_UPLOAD_NOW, "No files to upload."},
        {"Reset Item", ID_RESET_ITEM, "No item selected to reset"},
        {"Delete Item", ID_DELETE_ITEM, "No item selected to delete"},
        {"Stop Upload", ID_STOP_UPLOAD, "No active uploads."},
        {"Delete Completed Items", ID_DELETE_COMPLETED, "0 item(s) to deleted"},
        {"Reset All Items", ID_RESET_ALL, nullptr},
        {"Move Up", ID_MOVE_UP, nullptr},
        {"Move Down", ID_MOVE_DOWN, nullptr},
    };
    // A stopped timer after each command shows that none of them began a run, Upload Now included.
    ExpectRefusals(*this, cases, [&] { EXPECT_FALSE(m_frame->GetTimer()->IsRunning()); });
}

// Row 1 is "Failed" so that a reset acting without a selection would show as "Ready", and the path
// in row 0 would change if a row were moved or deleted.
TEST_F(SchedulerFixture, CommandsWithItemsButNoSelection)
{
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b");
    AddFile(a);
    AddFile(b);
    SetState(1, ItemState::Failed);
    // No row has the index -1, so Select() clears the selection and the focus from each row.
    Select(-1);

    const Refusal cases[] = {
        {"Reset Item", ID_RESET_ITEM, "No item selected to reset"},
        {"Delete Item", ID_DELETE_ITEM, "No item selected to delete"},
        {"Move Up", ID_MOVE_UP, nullptr},
        {"Move Down", ID_MOVE_DOWN, nullptr},
    };
    ExpectRefusals(*this, cases, [&] {
        EXPECT_EQ(S(PathAt(0)), a);
        EXPECT_EQ(S(Status(1)), "Failed");
    });
}

// One list is carried through all the steps, so each step starts from what the last one left: rows
// a, b and c first, then b alone, then nothing.
TEST_F(SchedulerFixture, ResetAndDeleteActOnTheSelectedItem)
{
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c");
    AddFile(a);
    AddFile(b);
    AddFile(c);
    SetState(0, ItemState::Failed);
    SetState(1, ItemState::Aborted);
    SetState(2, ItemState::Uploaded);
    const size_t before = LogMessages().size();

    Select(0);
    Command(ID_RESET_ITEM);
    EXPECT_EQ(S(Status(0)), "Ready");
    EXPECT_EQ(S(Status(1)), "Aborted");

    Command(ID_RESET_ALL);
    EXPECT_EQ(S(Status(1)), "Ready");
    EXPECT_EQ(S(Status(2)), "Ready");
    EXPECT_EQ(LogMessages().size(), before) << "resets log nothing";

    // The completed rows stand on both sides of b. Once row 0 is gone, c has moved from row 2 to
    // row 1, so a removal that kept using the old indices would miss it or take b.
    SetState(0, ItemState::Uploaded);
    SetState(2, ItemState::Uploaded);
    Command(ID_DELETE_COMPLETED);
    EXPECT_EQ(LastLog(), "2 item(s) to deleted");
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(S(PathAt(0)), b);

    Select(0);
    Command(ID_DELETE_ITEM);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    // The one line since the count was taken is that of Delete Completed Items.
    EXPECT_EQ(LogMessages().size(), before + 1) << "a removal logs nothing";
}

TEST_F(SchedulerFixture, UploadNowStartsAnIdleSchedulerAndRefusesARunningOne)
{
    const std::string a = MakeFile("a.txt", "a");
    AddFile(a);
    // With the only item "Failed", the run has nothing to pick, so no server or stored settings
    // are needed.
    SetState(0, ItemState::Failed);

    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(), "Starting Upload. Please wait..");
    EXPECT_TRUE(m_frame->GetTimer()->IsRunning());

    // The run counts as active from the command itself, before any tick has looked at the list.
    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(), "Unable to start new Upload. Reason: Upload is already active");

    // Nothing is "Ready": the first tick ends the run without an upload.
    Tick();
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);
    EXPECT_EQ(S(StatusField(0)), "Upload Completed.");
    EXPECT_EQ(S(StatusField(1)), "1 File(s) Failed");

    // Stop before the first tick: the next tick ends the run and starts nothing.
    SetState(0, ItemState::Ready);
    Command(ID_UPLOAD_NOW);
    Command(ID_STOP_UPLOAD);
    EXPECT_EQ(LastLog(), "Stop Requested. Upload will stop after finishing current upload");
    Tick();
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(S(Status(0)), "Ready");
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);
}

// Answers the next modal dialog as the user would, without showing it: the
// toolkit's own hook for testing modal dialogs.
class AnswerModal : public wxModalDialogHook {
public:
    // The hook answers dialogs for as long as the object lives, so the scope it is declared in
    // decides which dialogs are answered.
    explicit AnswerModal(int answer) : m_answer(answer) { Register(); }
    ~AnswerModal() override { Unregister(); }

    // Returning anything but wxID_NONE makes ShowModal() give back that value without opening the
    // window. What the dialog would have asked has to be copied here, as the command may destroy
    // the dialog before the test looks.
    int Enter(wxDialog* dialog) override
    {
        ++m_seen;
        // The title serves for other kinds of dialog; for the file and folder dialogs the prompt
        // replaces it below.
        m_message = dialog->GetTitle();
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            m_message = files->GetMessage();
            m_wildcard = files->GetWildcard();
            m_style = files->GetWindowStyle();
        } else if (auto* dir = dynamic_cast<wxDirDialog*>(dialog)) {
            m_message = dir->GetMessage();
            m_style = dir->GetWindowStyle();
        }
        return m_answer;
    }
    void Exit(wxDialog*) override {}

    int m_answer;
    int m_seen = 0;
    wxString m_message, m_wildcard;
    long m_style = 0;
};

TEST_F(SchedulerFixture, CancelledDialogsStillPostUploadNow)
{
    for (int id : {ID_UPLOAD_FILES, ID_UPLOAD_DIRECTORY}) {
        SCOPED_TRACE(id);
        // The second pass must also begin with an empty list, as the first leaves a.txt in it.
        m_list->DeleteAllItems();
        {
            AnswerModal cancel(wxID_CANCEL);
            Command(id);
            EXPECT_EQ(cancel.m_seen, 1);
        }
        // Upload Now is posted, not run at once: it comes with the event loop.
        ASSERT_TRUE(WaitFor([&] { return LastLog() == "No files to upload."; }));

        const std::string a = MakeFile("a.txt", "a");
        AddFile(a);
        {
            AnswerModal cancel(wxID_CANCEL);
            Command(id);
        }
        // The last line so far is "No files to upload.", so this wait cannot be met by an older
        // message.
        ASSERT_TRUE(WaitFor([&] { return LastLog() == "Starting Upload. Please wait.."; }));
        EXPECT_TRUE(m_frame->GetTimer()->IsRunning());
        // Stopping before the first tick ends the run without sending a.txt, for which this test
        // sets up no server.
        Command(ID_STOP_UPLOAD);
        Tick();
        EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
        EXPECT_EQ(m_list->GetItemCount(), 1) << "a cancelled dialog adds nothing";
    }
}

TEST_F(SchedulerFixture, TheDialogsAskWhatTheyShould)
{
    AnswerModal files(wxID_CANCEL);
    Command(ID_UPLOAD_FILES);
    EXPECT_EQ(S(files.m_message), "Select files to upload");
    EXPECT_EQ(S(files.m_wildcard), "All files (*)|*");
    EXPECT_TRUE(files.m_style & wxFD_OPEN);
    EXPECT_TRUE(files.m_style & wxFD_MULTIPLE);

    // Both hooks are registered now. The toolkit asks the newest one first and stops at its
    // answer, so what the first hook recorded stays as it was.
    AnswerModal dir(wxID_CANCEL);
    Command(ID_UPLOAD_DIRECTORY);
    EXPECT_EQ(S(dir.m_message), "Select directory to upload");
    EXPECT_TRUE(dir.m_style & wxDD_DIR_MUST_EXIST);
}
