#pragma once

// A file group: one file of a print job that is a ZIP archive of several documents (pictures, PDF
// files, plain text, TIF files) listed in its "metadata.json". The group prints as one spooler
// document per pass, its members' pages numbered on across the members in list order, so that
// the group's page range, reverse order and manual duplex work on the whole. Consecutive pages of
// one member form a run that the member prints in one go; each run starts on a new sheet.
//
// Only "metadata.json" and the entries that it lists are written out of the archive (into
// "<group name>_files" beside the group file), each through the job's ZIP reader with its name
// checks and size caps; nothing else of the archive ever reaches the disk.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::runtime_error with the fixed texts below, the ZIP reader's and the members' own,
// nlohmann::json::parse_error for a list that is not JSON; a failure while printing ends the
// group's document (what was drawn is spooled; with nothing drawn it is aborted) and then goes on
// to the caller.

#include "printing/documents/FileBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class TJobFileGroupInfo;

class TFileGroup : public TFileBase {
public:
    /// Makes the member folder (GroupFolderOf; "Could not create the group file folder" when it
    /// cannot be made or already exists), extracts "metadata.json" ("Corrupted File range.
    /// Metadata file missing" without it) and builds one member per element of its array, in
    /// order, each with an empty descriptor of its type: "Corrupted File range. Metadata corrupt"
    /// for an element that is not an object holding "file_name" (a text) and "file_type";
    /// "Corrupted file range. <path> not found" for a name the archive does not hold (or one that
    /// could leave the folder); "Invalid File Range. File <path> not supported" for a type other
    /// than 0 (picture), 1 (picture when the file's content is one, else left out), 5 (PDF),
    /// 6 (text) and 8 (TIF).
    TFileGroup(std::string path, TPrinter& printer, TJobFileGroupInfo& info);
    ~TFileGroup() override;

    /// Begins one document, prints the listed group pages (1 = first) run by run with a new sheet
    /// between runs, and ends the document, also after a member's failure. The job id of the
    /// document; an empty list gives one blank sheet.
    uint32_t PrintPages(const std::vector<std::string>& pages) override;
    /// The sum of the members' page counts, kept once it is not 0.
    int32_t GetPageCount() override;

    /// The folder of a group file's members: beside the file, named after the file's name up to
    /// its first "." after the first character, and "_files" ("batch.final.zip" gives
    /// "batch_files"; a leading "." belongs to the name: ".batch.zip" gives ".batch_files" and
    /// ".zip" gives ".zip_files").
    static std::string GroupFolderOf(const std::string& path);
    /// The member folder of this group.
    const std::string& MemberFolder() const { return m_folder; }
    /// The members, in list order.
    std::size_t MemberCount() const { return m_members.size(); }
    TFileBase& Member(std::size_t index) const { return *m_members.at(index).File; }

private:
    struct TMember {
        std::unique_ptr<TJobFileInfo> Info;
        std::unique_ptr<TFileBase> File; // destroyed before the descriptor it refers to
    };

    /// Sets the member's range to the run (duplexable members) and prints it into the open
    /// document.
    void PrintRun(TMember& member, const std::vector<int32_t>& run);

    std::string m_folder;
    std::vector<TMember> m_members;
    std::vector<int32_t> m_pageCounts;
    int32_t m_cachedPageCount = 0;
};

} // namespace pb
