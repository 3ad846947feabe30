// Uploads one file through UploadActivity, as the scheduler would, and prints its
// result. Run from a folder holding clientcert.pem, clientca.pem and clientcert.pass
// for HTTPS. Exit status 0 when the upload succeeded; the process's peak resident
// size goes to standard error as "peak_rss_kib N".
//   brm-upload-bench HOST PORT http|https USER PASSWORD SHARE DIRPART FILE
#include <sys/resource.h>

#include <iostream>
#include <string>

#include "upload/SecureTransport.h"
#include "upload/UploadActivity.h"

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::cerr << "usage: brm-upload-bench HOST PORT http|https USER PASSWORD SHARE DIRPART FILE\n";
        return 2;
    }
    SetupSecureTransport();
    const std::string share = argv[6];
    UploadActivity job(argv[8], argv[4], argv[5], argv[1], std::stoi(argv[2]), std::string(argv[3]) == "https", share,
                       share + "/" + argv[7]);
    // Woken as the worker lets go of the job: no polling thread competes with the
    // transfer for the processor.
    const std::string result = job.RunToEnd().result;
    std::cout << (result.empty() ? "OK" : result) << std::endl;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::cerr << "peak_rss_kib " << usage.ru_maxrss << std::endl;
    return result.empty() ? 0 : 1;
}
