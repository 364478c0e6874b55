/*
 * Looks up built-in files by name in a table held in memory, and separately derives a Content-Type
 * from a name's ending, whether or not such a file exists.
 */
#include "webcontent.h"

#include <cstring>

namespace savrinescl {

const EmbeddedFile* findWebFile(const std::string& name)
{
    // The null name ends the walk, so the table must keep that last entry. Matching is exact,
    // including case.
    for (const EmbeddedFile* f = embeddedWebFiles(); f->name; ++f)
        if (name == f->name)
            return f;
    return nullptr;
}

const char* contentTypeFor(const std::string& name)
{
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
        {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},                 {".ico", "image/x-icon"},
        {".webp", "image/webp"},               {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& t : types) {
        const size_t n = std::strlen(t.ending);
        // The length test comes first because size() - n would wrap for a shorter name. For
        // "a.json", ".js" is compared with "son" and fails, so the order of the endings does not
        // matter.
        if (name.size() >= n && name.compare(name.size() - n, n, t.ending) == 0)
            return t.type;
    }
    return "application/octet-stream";
}

} // namespace savrinescl
