#pragma once
#include <cstdint>

#include "api.h"  // beside this header, here and where it is installed

namespace Plinto {

/// A component's version record.
class CVersion {
public:
    PLINTO_API CVersion(const char* name, uint32_t major, uint32_t minor, uint32_t revision,
                        const char* build, const char* date);
    const char* name() const { return m_name; }
    uint32_t major() const { return m_major; }
    uint32_t minor() const { return m_minor; }
    uint32_t revision() const { return m_revision; }
    const char* build() const { return m_build; }
    const char* date() const { return m_date; }
    /// Writes the record to the log as a notice.
    PLINTO_API void print() const;

private:
    const char* m_name;
    uint32_t m_major, m_minor, m_revision;
    const char* m_build;
    const char* m_date;
};

}  // namespace Plinto
