// nsedit's command table: one set-up per command, parameters in slot order.
#include "nsedit.h"

#include <initializer_list>

namespace {

// Registers the nsedit commands with the command library, which then parses the arguments and
// calls the handler of the chosen command. Small helpers add the parameters that several commands
// have in common. The order of the cmd_AddParm calls is a contract: handlers read parameters by
// slot number, counted from 0 in the order added, so a parameter inserted or moved shifts the
// later ones and the handler must change with it.
cmd_Syntax *command(const char *name, cmd_Proc proc, const char *help)
{
    return cmd_CreateSyntax(name, proc, nullptr, help);
}

// Goes first in every command, since the handlers read the entry name from slot 0.
void path(cmd_Syntax *s) { cmd_AddParm(s, "-path", CMD_SINGLE, 0, "CDS_pathname"); }

// The parameter is added first because the validation routine is attached to it by name. type is
// CMD_LIST where several UUIDs may be given.
void uuidParm(cmd_Syntax *s, const char *name, int type, int flags)
{
    cmd_AddParm(s, name, type, flags, "uuid_string");
    cmd_AddValidationRoutine(s, name, ValidateUuidString);
}

void ifVersion(cmd_Syntax *s)
{
    // the numeric check with one "." allowed
    cmd_AddParm(s, "-ifversion", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_NUMERIC | CMD_HELP_POINT,
                "major_number[.minor_number]");
}

// words must not be empty: the first one goes in with the parameter itself and the rest follow as
// further help words. For udp and tcp that is one cmd_AddParm and one cmd_AddParamHelp.
void keywords(cmd_Syntax *s, const char *name, int flags, std::initializer_list<const char *> words)
{
    auto it = words.begin();
    cmd_AddParm(s, name, CMD_SINGLE, flags | CMD_HELP_LITERAL, *it);
    for (++it; it != words.end(); ++it)
        cmd_AddParamHelp(s, name, *it, CMD_HELP_LITERAL);
}

void protseqAddress(cmd_Syntax *s)
{
    keywords(s, "-protseq", 0, {"udp", "tcp"});
    cmd_AddParm(s, "-address", CMD_SINGLE, 0, "network_address");
}

// Slots are 0 path, 1 element, 2 ifuuid, 3 default, 4 ifversion and, with priority, 5 and 6. The
// optional pair comes last, so delelement, which leaves it out, keeps the same numbers for the
// rest.
void elementParms(cmd_Syntax *s, bool withPriority)
{
    path(s);
    cmd_AddParm(s, "-element", CMD_SINGLE, 0, "CDS_pathname");
    uuidParm(s, "-ifuuid", CMD_SINGLE, 0);
    cmd_AddParm(s, "-default", CMD_FLAG, 0, "");
    ifVersion(s);
    if (withPriority) {
        cmd_AddParm(s, "-priority", CMD_SINGLE, CMD_OPTIONAL, "0(high)-7(low)");
        cmd_AddValidationRoutine(s, "-priority", ValidatePriorityString);
        cmd_AddParm(s, "-annotation", CMD_SINGLE, CMD_OPTIONAL, "short_string");
        cmd_AddValidationRoutine(s, "-annotation", ValidateAnnotationString);
    }
    cmd_MakeAlternate(s, "-ifuuid", "-default");
}

// DeleteObjectUuids expects -objuuid in slot 1 and takes a slot without a value to mean all UUIDs.
// Alternatives are declared in pairs, so three options need three calls.
void removeParms(cmd_Syntax *s)
{
    path(s);
    uuidParm(s, "-objuuid", CMD_LIST, CMD_OPTIONAL);
    cmd_AddParm(s, "-allobjuuids", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_AddParm(s, "-expunge", CMD_FLAG, CMD_OPTIONAL, "");
    cmd_MakeAlternate(s, "-objuuid", "-allobjuuids");
    cmd_MakeAlternate(s, "-objuuid", "-expunge");
    cmd_MakeAlternate(s, "-allobjuuids", "-expunge");
}

// ParseDate reads the time-out and needs at least the date. The slots depend on the caller: 1 and
// 2 for edlink, but 2 and 3 for mklink, where -link comes before.
void timeoutParms(cmd_Syntax *s)
{
    cmd_AddParm(s, "-timeout", CMD_SINGLE, CMD_OPTIONAL, "yyyy-mm-dd-hh:mm:ss");
    cmd_AddParm(s, "-extension", CMD_SINGLE, CMD_OPTIONAL, "ddd-hh:mm:ss");
}

void nsedit_ui_SetUpSyntax()
{
    cmd_Syntax *s = command("addbinding", nsedit_DoAddBinding, "add binding to specified CDS server entry");
    path(s);
    protseqAddress(s);
    uuidParm(s, "-ifuuid", CMD_SINGLE, 0);
    ifVersion(s);

    s = command("addelement", nsedit_DoAddElement, "add element to specified CDS profile");
    elementParms(s, true);

    s = command("addmembers", nsedit_DoAddMembers, "add members to specified CDS group");
    path(s);
    cmd_AddParm(s, "-member", CMD_LIST, 0, "CDS_pathname");

    s = command("addobjects", nsedit_DoAddObjects, "add objects to specified CDS entry");
    path(s);
    uuidParm(s, "-objuuid", CMD_LIST, 0);

    s = command("delbindings", nsedit_DoDelBindings, "delete bindings from specified CDS server entry");
    path(s);
    uuidParm(s, "-ifuuid", CMD_SINGLE, 0);
    ifVersion(s);
    keywords(s, "-matchversion", CMD_OPTIONAL, {"exact", "compat", "major", "upto"});

    s = command("delelement", nsedit_DoDelElement, "delete element from specified CDS profile");
    elementParms(s, false);

    s = command("delmembers", nsedit_DoDelMembers, "delete members of specified CDS group");
    path(s);
    cmd_AddParm(s, "-member", CMD_LIST, 0, "CDS_pathname");

    s = command("delobjects", nsedit_DoDelObjects, "delete objects in specified CDS entry");
    path(s);
    uuidParm(s, "-objuuid", CMD_LIST, 0);
    cmd_AddParm(s, "-allobjuuids", CMD_FLAG, 0, "");
    cmd_MakeAlternate(s, "-objuuid", "-allobjuuids");

    s = command("eddirectory", nsedit_DoEdDirectory, "edit specified CDS directory");
    path(s);
    // Not optional here, because nsedit_DoEdDirectory passes the text on without a null test;
    // mkdirectory tests it and can leave it optional.
    keywords(s, "-convergence", 0, {"low", "medium", "high"});
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");

    s = command("edlink", nsedit_DoEdLink, "edit specified CDS soft link");
    path(s);
    timeoutParms(s);

    s = command("mkdirectory", nsedit_DoMkDirectory, "make specified CDS directory");
    path(s);
    cmd_AddParm(s, "-master", CMD_SINGLE, CMD_OPTIONAL, "clearinghouse_name");
    cmd_AddParm(s, "-replica", CMD_LIST, CMD_OPTIONAL, "clearinghouse_name");
    keywords(s, "-convergence", CMD_OPTIONAL, {"low", "medium", "high"});
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");

    s = command("mkgroup", nsedit_DoMkGroup, "make specified CDS group");
    path(s);
    cmd_AddParm(s, "-member", CMD_LIST, 0, "CDS_pathname");
    uuidParm(s, "-objuuid", CMD_LIST, CMD_OPTIONAL);

    s = command("mklink", nsedit_DoMkLink, "make specified CDS soft link");
    path(s);
    cmd_AddParm(s, "-link", CMD_SINGLE, 0, "CDS_pathname");
    timeoutParms(s);

    s = command("mkprofile", nsedit_DoMkProfile, "make specified CDS profile");
    elementParms(s, true);

    s = command("mkserverentry", nsedit_DoMkServerEntry, "make specified CDS server entry");
    path(s);
    protseqAddress(s);
    uuidParm(s, "-ifuuid", CMD_SINGLE, 0);
    ifVersion(s);
    uuidParm(s, "-objuuid", CMD_LIST, CMD_OPTIONAL);

    s = command("rmdirectory", nsedit_DoRmDirectory, "remove specified CDS directory");
    path(s);
    cmd_AddParm(s, "-recursive", CMD_FLAG, CMD_OPTIONAL, "");

    s = command("rmgroup", nsedit_DoRmGroup, "remove specified CDS group");
    removeParms(s);

    s = command("rmlink", nsedit_DoRmLink, "remove specified CDS soft link");
    path(s);

    s = command("rmprofile", nsedit_DoRmProfile, "remove specified CDS profile");
    path(s);
    cmd_AddParm(s, "-expunge", CMD_FLAG, CMD_OPTIONAL, "");

    s = command("rmserverentry", nsedit_DoRmServerEntry, "remove specified CDS server entry");
    removeParms(s);
}

int32_t TermProc(cmd_Syntax *, void *) { return 0; }

} // namespace

int main(int argc, char **argv)
{
    cmd_SetProgramName(argv[0]);
    cmd_SetBeforeProc(InitProc, nullptr);
    cmd_SetAfterProc(TermProc, nullptr);
    // The table has to be filled before cmd_Dispatch looks up the command.
    nsedit_ui_SetUpSyntax();
    // Different nonzero results, such as 2 or 5, all end as exit status 1, so a script sees only
    // success or failure.
    return cmd_Dispatch(argc, argv) ? 1 : 0;
}
