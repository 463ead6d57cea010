// One PAM transaction over a service file of the test's own (pam_start_confdir) with a
// scripted user at the conversation.
#pragma once

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace pamtest {

// the answers a user gives, in order, and everything shown
struct Script {
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> shown; // "error: ..." or "info: ..."
};

inline int scripted(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    auto *s = static_cast<Script *>(data);
    auto *r = static_cast<pam_response *>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
    for (int i = 0; i < n; ++i) {
        switch (msg[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON:
            s->prompts.push_back(msg[i]->msg);
            if (s->answers.empty()) {
                free(r);
                return PAM_CONV_ERR;
            }
            r[i].resp = strdup(s->answers.front().c_str());
            s->answers.pop_front();
            break;
        case PAM_ERROR_MSG:
            s->shown.push_back(std::string("error: ") + msg[i]->msg);
            break;
        default:
            s->shown.push_back(std::string("info: ") + msg[i]->msg);
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

// one PAM transaction over the module with the given options per management group
class Transaction {
  public:
    Transaction(const std::string &confdir, const char *user, Script *script) : conv_{scripted, script}
    {
        EXPECT_EQ(pam_start_confdir("cellpam", user, &conv_, confdir.c_str(), &h), PAM_SUCCESS);
    }
    ~Transaction() { end(last); }
    void end(int status)
    {
        if (h)
            pam_end(h, status);
        h = nullptr;
    }
    int authenticate(int flags = 0) { return last = pam_authenticate(h, flags); }
    int setcred(int flags) { return last = pam_setcred(h, flags); }
    int account(int flags = 0) { return last = pam_acct_mgmt(h, flags); }
    int chauthtok(int flags = 0) { return last = pam_chauthtok(h, flags); }
    std::string env(const char *name)
    {
        const char *v = pam_getenv(h, name);
        return v ? v : "(none)";
    }
    pam_handle_t *h = nullptr;
    int last = PAM_SUCCESS;

  private:
    struct pam_conv conv_;
};

} // namespace pamtest
