/*
 * Builds a version record and logs it as one notice. The strings are kept as pointers, so they
 * must outlive the record.
 */
#include "support/version.h"

#include "support/log.h"

namespace Plinto {

// Null strings become empty ones, which keeps the %s arguments in print valid.
CVersion::CVersion(const char* name, uint32_t major, uint32_t minor, uint32_t revision,
                   const char* build, const char* date)
    : m_name(name ? name : ""),
      m_major(major),
      m_minor(minor),
      m_revision(revision),
      m_build(build ? build : ""),
      m_date(date ? date : "") {}

void CVersion::print() const {
    BX_LOG_AT(kLogNotice, "Plinto\\Version", "Plinto::CVersion::print", __LINE__,
              "%s version %u.%u.%u.%s, %s\n", m_name, m_major, m_minor, m_revision, m_build,
              m_date);
}

}  // namespace Plinto
