// The client of the https test (tests/e2e/https_test.sh): one verified download through the
// launcher's own code, its outcome on one line of standard output ("ok", or "error <kind>, code
// <n>: <text>"), the request log on standard error. Exit status 0 when the file arrived, 1 when it
// did not, 2 on wrong use.
//
// Usage: sorvan-https-client <address> <target file> <sha256>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/log.h"
#include "update/download.h"

namespace {

class stderrLog : public sorvan::logSink {
public:
    void line(std::string_view text) override { std::fprintf(stderr, "log: %.*s\n", int(text.size()), text.data()); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sorvan-https-client <address> <target file> <sha256>\n");
        return 2;
    }
    stderrLog log;
    sorvan::setLogSink(&log);
    const sorvan::status got = sorvan::downloadFile(argv[1], argv[2], argv[3]);
    sorvan::setLogSink(nullptr);
    if (!got) {
        std::printf("ok\n");
        return 0;
    }
    std::string line = std::string("error ") + sorvan::kindName(got->kind());
    if (auto code = got->systemCode())
        line += ", code " + std::to_string(*code);
    std::printf("%s: %s\n", line.c_str(), got->text().c_str());
    return 1;
}
