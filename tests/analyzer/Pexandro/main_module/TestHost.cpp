// The analyzer host with the workstation's devices replaced, for the end-to-end runs:
//   PEXANDRO_TEST_SCANNER  serial of the one connected "Pexandro Scanner" (unset: none)
//   PEXANDRO_TEST_VIEWER   file that receives one line "<title>|<cols>x<rows>" per
//                          viewer window (unset: the run's own viewer choice)
// Everything else is the real run sequence, loaded from the folder of this program.
#include "Pexandro/main_module/Pexandro.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "installation/Installation.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

class OneScanner final : public Pexandro::scanner::DeviceProbe {
public:
    explicit OneScanner(const char* serial)
        : m_serial(serial ? serial : "")
    {
    }
    std::vector<Pexandro::scanner::PnPDevice> devices() const override
    {
        std::vector<Pexandro::scanner::PnPDevice> list { { "USB Keyboard", "Logi", "USB\\VID_046D&PID_C31C\\1" } };
        if (!m_serial.empty())
            list.push_back({ "Pexandro Scanner", "Halvestra", "USB\\VID_1A2B&PID_3C4D\\" + m_serial });
        return list;
    }

private:
    std::string m_serial;
};

} // namespace

int main(int argc, char** argv)
{
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    Pexandro::RunSystem system;
    system.scanner.probe = std::make_shared<OneScanner>(std::getenv("PEXANDRO_TEST_SCANNER"));
    system.scanner.sane = std::make_shared<OneScanner>(nullptr);
    if (const char* viewerLog = std::getenv("PEXANDRO_TEST_VIEWER")) {
        const std::string file = viewerLog;
        system.show_pic = [file](const std::string& title, const cv::Mat& image) {
            std::ofstream(file, std::ios::app) << title << "|" << image.cols << "x" << image.rows << "\n";
        };
    }
    int status = 1;
    try {
        status = Pexandro::main(std::vector<std::string>(argv + 1, argv + argc), system);
    } catch (const std::exception& error) {
        std::cerr << "Pexandro: " << error.what() << '\n';
    }
    Pexandro::misc::shutdownLogging();
    return status;
}
