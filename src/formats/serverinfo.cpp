// The server information document, "server.json": the JSON keys of its record.

#include "formats/serverinfo.h"

#include <iterator>

namespace sorvan::json {

namespace {
const fieldSchema serverInfoFields[] = {
    textField<&serverInfo::IP>("ip"),
    numberTextField<&serverInfo::Port>("port"),
    textField<&serverInfo::Announcement>("announcement"),
};
} // namespace

const objectSchema serverInfoSchema{serverInfoFields, std::size(serverInfoFields)};

result<serverInfo> decodeServerInfo(std::string_view text)
{
    serverInfo info;
    if (auto err = decode(text, serverInfoSchema, &info, serverInfoLimits))
        return *err;
    return info;
}

} // namespace sorvan::json
