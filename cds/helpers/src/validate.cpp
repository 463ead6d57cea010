// Value checks the programs hand to the command framework; 0 means the value is good.
#include <cds/cdsaux.h>

#include <dce/uuid.h>

#include <cstdlib>
#include <cstring>
#include <string>

int ValidateTypeRestrictions(const char *value, cmd_Parm *slot)
{
    // the letters allowed follow the last "_" of the help text: "any_subset_of_cbgp"
    std::string help = slot && slot->helpHead ? slot->helpHead->text : std::string();
    auto underscore = help.rfind('_');
    std::string allowed = underscore == std::string::npos ? help : help.substr(underscore + 1);
    for (const char *p = value; *p; ++p)
        if (allowed.find(*p) == std::string::npos)
            return 1;
    return 0;
}

int ValidateUuidString(const char *value, cmd_Parm *)
{
    uuid_t u;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(value)), &u, &st);
    return static_cast<int>(st);
}

int ValidatePriorityString(const char *value, cmd_Parm *)
{
    // leading digits (with an optional sign) as a number: "abc" reads as 0
    long n = std::strtol(value, nullptr, 10);
    return n > 7 || n < 0;
}

int ValidateAnnotationString(const char *value, cmd_Parm *) { return std::strlen(value) > 17; }
