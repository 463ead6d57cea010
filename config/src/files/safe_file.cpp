// Whole-file replacement: libcellconf's calls over the suite's file writer.
#include "cellconf/safe_file.h"

#include "common/file_writer.h"

namespace {

// An existing regular file keeps its mode and, for root, its owner.
dcehost::FileWriteOptions options(mode_t new_mode)
{
    dcehost::FileWriteOptions o;
    o.mode = new_mode;
    o.keep_mode = true;
    o.keep_owner = true;
    return o;
}

} // namespace

SafeFileWriter::SafeFileWriter() : writer_(std::make_unique<dcehost::FileWriter>()) {}

SafeFileWriter::~SafeFileWriter() = default;

int SafeFileWriter::Open(const char *path, mode_t new_mode)
{
    return writer_->open(path ? path : "", options(new_mode));
}

int SafeFileWriter::Write(const void *data, size_t size) { return writer_->write(data, size); }

int SafeFileWriter::Commit() { return writer_->commit(); }

void SafeFileWriter::Abort() { writer_->abort(); }

const char *SafeFileWriter::failed_step() const { return writer_->failed_step(); }

int ReplaceFile(const char *path, const void *data, size_t size, mode_t new_mode, const char **failed_step)
{
    return dcehost::replace_file(path ? path : "", data, size, options(new_mode), failed_step);
}
