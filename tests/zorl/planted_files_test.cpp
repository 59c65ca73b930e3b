// Whatever else lies in the nestary (FIFOs, directories and links where the tool keeps files,
// entries that are not perches) is neither waited on nor deleted.
#include "tool_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace zorl_test;

// Opening a FIFO for reading blocks until a writer comes, and a directory can be opened but not
// read as a file, so the two catch different mistakes in the tool.
enum class Kind { Fifo, Directory };

// Whatever is at the path goes first, since mkfifo fails on an existing name and setup has already
// written some of these files. The parent directory must exist. A failed assertion leaves this
// function, not the test that called it.
void plant(const fs::path& path, Kind kind)
{
    fs::remove_all(path);
    if (kind == Kind::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        fs::create_directory(path);
    }
}

TEST_F(ZorlTool, FilesThatAreNotRegularAreRefusedWithoutWaiting)
{
    // The name has the form of a spooled message, so a poll picks the entry up and has to find out
    // for itself that it is no file.
    const std::string planted_message = "00000000000000000001-0123456789abcdef.msg";
    const std::string set_aside = "zorl: warning: set aside unreadable message " +
                                  (perch("p") / "inbox" / planted_message).string() +
                                  ".bad (it is not a regular file)\n";
    const std::string polled = "real\n__REPLY_TO__:s\n__MESSAGE_ID__:<id>\n";
    struct Case {
        std::string planted; // below the perch p
        Kind kind;
        bool spool_first; // a real message waits for p
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    // What a bad entry costs depends on its role. A bad info.json hides p but not x, a bad
    // listener sends the delivery to the spool, a bad last_from counts as no message, and a bad
    // inbox entry or delivered record brings a warning while the real message is still printed.
    const std::vector<Case> cases = {
        {"info.json", Kind::Fifo, false, {"list"}, 0, "x state=\"listener\" session=\"\" waiting=0\n",
         "zorl: warning: skipping perch p: cannot read its info.json: it is not a regular file\n"},
        {"info.json", Kind::Directory, false, {"list"}, 0, "x state=\"listener\" session=\"\" waiting=0\n",
         "zorl: warning: skipping perch p: cannot read its info.json: it is not a regular file\n"},
        {"listener", Kind::Fifo, false, {"deliver", "p", "s"}, 0, "", "SENT:p\n"},
        {"listener", Kind::Directory, false, {"deliver", "p", "s"}, 0, "", "SENT:p\n"},
        {"last_from", Kind::Fifo, false, {"reply", "x", "p"}, 1, "",
         "NO_MESSAGES:p\nzorl: p has no message from x to reply to\n"},
        {"inbox/" + planted_message, Kind::Fifo, true, {"poll", "p"}, 0, polled, set_aside},
        {"inbox/" + planted_message, Kind::Directory, true, {"poll", "p"}, 0, polled, set_aside},
        {"delivered", Kind::Fifo, true, {"poll", "p"}, 0, polled,
         "zorl: warning: cannot read " + (perch("p") / "delivered").string() +
             " (it is not a regular file); a message printed before may be printed again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted + (c.kind == Kind::Fifo ? " as a FIFO" : " as a directory"));
        for (const char* id : {"p", "x"}) {
            // Stopping first clears the entry planted by the case before, so each case starts from
            // a new perch. In the first round there is nothing to stop, which also exits with 0.
            ASSERT_EQ(run({"stop", id}).exit_code, 0);
            ASSERT_EQ(run({"setup", id}).exit_code, 0);
        }
        // The real message is spooled while the perch is still whole, so the planted entry can
        // affect the poll but not this delivery.
        if (c.spool_first) {
            ASSERT_EQ(run({"deliver", "p", "s"}, "real\n").exit_code, 0);
        }
        plant(perch("p") / c.planted, c.kind);
        // The child is started directly because run() takes no time bound, and a tool stuck on a
        // FIFO would otherwise hold up the whole test.
        Child child(tool(c.args, "hi\n"));
        const auto out = child.wait(std::chrono::milliseconds(5000)); // not the tool's own 15 s
        EXPECT_EQ(out.exit_code, c.exit_code);
        EXPECT_EQ(masked(out.out), c.out);
        EXPECT_EQ(out.err, c.err);
    }

    // A poll with nothing but a FIFO in its inbox keeps to its own time-out.
    plant(perch("p") / "inbox" / planted_message, Kind::Fifo);
    // The perch left by the last case is used again; its real message has been printed already.
    // The 300 ms entry is added after the 15000 from tool() and has to win over it.
    auto command = tool({"poll", "p"});
    command.env.emplace_back("ZORL_POLL_TIMEOUT_MS", "300");
    const auto out = Child(command).wait(std::chrono::milliseconds(5000));
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.err, set_aside + "TIMEOUT:p\nzorl: no message for p within 300 ms\n");
}

// Two real perches stand among entries that each lack something a perch needs: a valid name, a
// directory of its own or a readable record. Each of those must stay and be named in a warning.
TEST_F(ZorlTool, StopAllRemovesPerchesOnly)
{
    ASSERT_EQ(run({"setup", "one"}).exit_code, 0);
    ASSERT_EQ(run({"setup", "two"}).exit_code, 0);
    write_file(nestary() / "notes.txt", "mine\n");
    fs::create_directories(nestary() / "stuff" / "deep");
    write_file(nestary() / "stuff" / "deep" / "file", "mine\n");
    // This one has the ready file and the inbox of a perch, so the broken record is the sole
    // reason to leave it.
    write_perch("junk", "{\"zorl_id\":");
    write_perch("fifo", record("fifo", "", "listener"));
    plant(perch("fifo") / "info.json", Kind::Fifo);
    fs::create_directories(nestary() / "bad name");
    fs::create_directories(nestary() / "-x");
    // A link to what looks like a perch elsewhere: the link is not the tool's to follow.
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere / "inbox");
    write_file(elsewhere / "ready", "");
    write_file(elsewhere / "info.json", record("link", "", "listener"));
    fs::create_directory_symlink(elsewhere, nestary() / "link");
    // The expectation is the tree from before the call less the two perches, so the loss of any
    // other path shows. The link's target lies under root_ as well and is therefore compared too.
    auto expected_tree = tree(root_);
    // The test is by prefix, so a further entry whose name begins with "one" or "two" would drop
    // out of the comparison unnoticed.
    std::erase_if(expected_tree, [](const std::string& path) {
        return path.starts_with("home/.claude/farspan/nestary/one") ||
               path.starts_with("home/.claude/farspan/nestary/two");
    });

    const auto out = run({"stop", "--all"});
    // Entries left in place are warnings, not failures. They are reported in byte order of their
    // names, which puts "-x" first.
    EXPECT_EQ(out.exit_code, 0);
    const std::string left = "zorl: warning: left " + nestary().string() + "/";
    EXPECT_EQ(out.err, left + "-x in place: its name is not a perch id\n" +
                           left + "bad name in place: its name is not a perch id\n" +
                           left + "fifo in place: no perch record: cannot read its info.json: it is not a regular file\n" +
                           left + "junk in place: no perch record: malformed info.json (not a JSON object)\n" +
                           left + "link in place: it is a symbolic link, not a perch\n" +
                           left + "notes.txt in place: it is not a perch directory\n" +
                           left + "stuff in place: no perch record: cannot read its info.json: it does not exist\n" +
                           "STOPPED:all\n");
    EXPECT_EQ(tree(root_), expected_tree);
}

TEST_F(ZorlTool, ANestaryThatIsALinkIsNotEmptied)
{
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    // This removes an empty directory but throws on a full one, so it must come before a perch is
    // written.
    fs::remove(nestary());
    fs::create_directory_symlink(elsewhere, nestary());
    // The path leads through the link, so the perch really lies in the other directory, where a
    // removal would do its damage.
    write_perch("victim", record("victim", "s", "listener"));
    const auto before = tree(root_);
    const std::string refusal = "zorl: the nestary " + nestary().string() +
                                " is a symbolic link; the tool removes nothing through it, so nothing was removed\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"stop", "--all"}, {"stop", "victim"}}) {
        const auto out = run(args);
        EXPECT_EQ(out.exit_code, 1) << args[1];
        EXPECT_EQ(out.err, refusal);
    }
    // The session is the victim's own, so the cleanup does have a perch to remove and must still
    // refuse.
    const auto out = run_in_session("s", {"cleanup-session"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, refusal);
    EXPECT_EQ(tree(root_), before);
}

} // namespace
