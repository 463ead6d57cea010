// The message table and what reaches the user through the conversation.
#include "module.h"

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

using namespace pamcell;

namespace {

// The test sets answer before a call, and style and text hold what the call showed; text is a
// copy, as the message belongs to the caller.
struct Seen {
    int style = 0;
    std::string text;
    const char *answer = nullptr;
};

// Reads msg[0] alone, so it serves calls that send one message. The response is allocated because
// by PAM's convention the receiver frees it and its string.
int remember(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    auto *s = static_cast<Seen *>(data);
    s->style = msg[0]->msg_style;
    s->text = msg[0]->msg;
    *resp = static_cast<pam_response *>(calloc(1, sizeof(pam_response)));
    if (s->answer)
        (*resp)->resp = strdup(s->answer);
    return PAM_SUCCESS;
}

} // namespace

TEST(Messages, TableLookupAndLastResort)
{
    // Starts at 1, so the 0 below proves that the lookup wrote it.
    int must_free = 1;
    EXPECT_STREQ(pam_cell_message(MSG_DCE_PASSWORD_PROMPT, &must_free), "DCE Password: ");
    EXPECT_EQ(must_free, 0);
    EXPECT_STREQ(pam_cell_message(0x15dcc0ff, &must_free), "Message text unavailable!");
    EXPECT_STREQ(pam_cell_message(0x15dcc00c, &must_free), "Message text unavailable!") << "a gap in the table";
    EXPECT_EQ(format_message(MSG_TOO_SHORT, 8), "Password must be at least 8 characters.");
}

TEST(Messages, TheConversationGetsAtMostItsMaximumMessage)
{
    Seen seen;
    struct pam_conv conv {
        remember, &seen
    };
    // A name of 1000 characters cannot fit in PAM_MAX_MSG_SIZE, 512 in Linux-PAM: 511 characters
    // arrive, and the text is cut at its end, not its start.
    const std::string cell(1000, 'c');
    EXPECT_EQ(module::pam_cell_printf(&conv, 1, MSG_CELL_NOT_PERMITTED, cell.c_str()), PAM_SUCCESS);
    EXPECT_EQ(seen.style, PAM_ERROR_MSG);
    EXPECT_EQ(seen.text.size(), static_cast<size_t>(PAM_MAX_MSG_SIZE - 1));
    EXPECT_EQ(seen.text.rfind("Users from cell ccc", 0), 0u);

    seen.answer = "secret";
    char *answer = nullptr;
    EXPECT_EQ(module::pam_cell_prompt(&conv, &answer, 0, MSG_OLD_PASSWORD_PROMPT, "/.../c/alice"), PAM_SUCCESS);
    EXPECT_EQ(seen.style, PAM_PROMPT_ECHO_OFF);
    EXPECT_EQ(seen.text, "Old DCE password for /.../c/alice: ");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "secret");
    free(answer);

    EXPECT_EQ(module::pam_cell_printf(nullptr, 0, MSG_CREDS_ESTABLISHED), PAM_CONV_ERR);
    struct pam_conv none {
        nullptr, nullptr
    };
    EXPECT_EQ(module::pam_cell_prompt(&none, &answer, 0, MSG_DCE_PASSWORD_PROMPT), PAM_CONV_ERR);
    // The variable still held the address freed above, so null shows that the failing prompt
    // itself reset it.
    EXPECT_EQ(answer, nullptr);
}
