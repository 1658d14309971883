// Circular queues: insertion after heads and elements, an uninitialised head, unlinking.
#include "svc/queue.h"

#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The trace goes to files under the root, so the test can look for its lines.
std::string traced() {
    std::string all;
    for (auto &e : std::filesystem::directory_iterator(ozktest::root()))
        if (e.path().filename().string().rfind("Debug-", 0) == 0)
            all += ozktest::read_file(e.path());
    return all;
}

struct Item {
    QueueElem q;
    char tag;
};

void make_head(QueueElem *h) {
    h->forw = h->back = h;
}

// The tags met walking forward from the head, then backward; "!" marks a broken link.
std::string walk(QueueElem *h) {
    std::string fw, bw;
    int n = 0;
    for (QueueElem *e = h->forw; e != h && n < 100; e = e->forw, n++) {
        if (e->forw->back != e)
            fw += "!";
        fw += reinterpret_cast<Item *>(e)->tag;
    }
    n = 0;
    for (QueueElem *e = h->back; e != h && n < 100; e = e->back, n++)
        bw += reinterpret_cast<Item *>(e)->tag;
    return fw + "|" + bw;
}

TEST(Queue, Operations) {
    // Each step: 'h' = insert after the head, a letter = insert after that element, '-' + letter
    // = dequeue that element; the queue afterwards, forward|backward.
    const struct {
        std::vector<std::string> steps;
        const char *result;
    } cases[] = {
        {{"h:a"}, "a|a"},
        {{"h:a", "h:b"}, "ba|ab"},
        {{"h:a", "a:b"}, "ab|ba"},
        {{"h:a", "a:b", "a:c"}, "acb|bca"},
        {{"h:a", "h:b", "-a"}, "b|b"},
        {{"h:a", "h:b", "h:c", "-b"}, "ca|ac"},
        {{"h:a", "-a"}, "|"},
        {{"h:a", "-a", "h:a"}, "a|a"},
    };
    for (const auto &c : cases) {
        QueueElem head;
        make_head(&head);
        Item items[26] = {};
        for (int i = 0; i < 26; i++)
            items[i].tag = char('a' + i);
        auto item = [&](char t) { return &items[t - 'a'].q; };
        for (const std::string &s : c.steps) {
            if (s[0] == '-') {
                EXPECT_EQ(dequeue(item(s[1])), item(s[1]));
                EXPECT_EQ(item(s[1])->forw, item(s[1]));
                EXPECT_EQ(item(s[1])->back, item(s[1]));
            } else {
                enqueue(s[0] == 'h' ? &head : item(s[0]), item(s[2]));
            }
        }
        EXPECT_EQ(walk(&head), c.result) << c.steps.size() << " steps ending " << c.steps.back();
    }
}

TEST(Queue, OneElementPointsToTheHead) {
    QueueElem head;
    make_head(&head);
    Item a{};
    enqueue(&head, &a.q);
    EXPECT_EQ(a.q.forw, &head);
    EXPECT_EQ(a.q.back, &head);
    EXPECT_EQ(head.forw, &a.q);
    EXPECT_EQ(head.back, &a.q);
}

TEST(Queue, UninitialisedHeadChangesNothing) {
    Ini_kadd(INI_DEBUG, "yes");
    Ini_kadd(INI_DEBUGDIR, ozktest::root().c_str());
    Debug_chgstate(-1);
    QueueElem head = {nullptr, nullptr};
    Item a{};
    a.q.forw = a.q.back = reinterpret_cast<QueueElem *>(0x1234);
    enqueue(&head, &a.q);
    EXPECT_EQ(head.forw, nullptr);
    EXPECT_EQ(head.back, nullptr);
    EXPECT_EQ(a.q.forw, reinterpret_cast<QueueElem *>(0x1234));
    EXPECT_EQ(a.q.back, reinterpret_cast<QueueElem *>(0x1234));
    EXPECT_NE(traced().find("hp->forw == NULL\n"), std::string::npos);
}

} // namespace
