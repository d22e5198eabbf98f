/*
 * Ties a scratch folder and an environment override to object lifetimes: constructors make the
 * change, destructors undo it.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sv-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so tmpl then holds the created folder's name.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With ec, a failed removal is ignored rather than thrown from the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_old_ = true;
        // Copied because the setenv or unsetenv below may invalidate getenv's pointer.
        old_ = old;
    }
    // Null unsets the variable; an empty string sets it empty.
    if (value)
        ::setenv(name_.c_str(), value, 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_old_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace test_support
