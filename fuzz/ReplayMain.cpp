// Runs a fuzz target once over every file of the directories or files named on
// the command line, so the seed corpus is replayed without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "cannot stat %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!RunFile(argv[i])) {
                return 1;
            }
            files++;
            continue;
        }
        DIR* d = opendir(argv[i]);
        if (!d) {
            return 1;
        }
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            if (!RunFile(std::string(argv[i]) + "/" + e->d_name)) {
                closedir(d);
                return 1;
            }
            files++;
        }
        closedir(d);
    }
    // The empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", files);
    return files > 0 ? 0 : 1;
}
