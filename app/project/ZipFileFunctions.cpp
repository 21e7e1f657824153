/*
 * Lets minizip work on a FILE* the caller has already opened: the open hook hands the given
 * pointer straight back, the close hook can sync before closing, and the remaining operations stay
 * minizip's stdio defaults.
 */
#include "app/project/ZipFileFunctions.h"

#include <unistd.h>

namespace velmora::app {
namespace {

voidpf ZCALLBACK givenStream(voidpf, const void* stream, int) { return const_cast<void*>(stream); }

int ZCALLBACK closeStream(voidpf syncOnClose, voidpf stream) {
    FILE* file = static_cast<FILE*>(stream);
    // Read through the pointer only at close, so the flag must outlive the archive and may change
    // until then.
    const bool sync = syncOnClose != nullptr && *static_cast<const bool*>(syncOnClose);
    // fsync sees only what fflush has already handed to the system, hence the order.
    const bool synced = !sync || (std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0);
    // Some file systems report a full disk only when the file is closed.
    const bool closed = std::fclose(file) == 0;
    return synced && closed ? 0 : EOF;
}

}  // namespace

zlib_filefunc64_def zipFileFunctions(const bool* syncOnClose) {
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = givenStream;
    functions.zclose_file = closeStream;
    functions.opaque = const_cast<bool*>(syncOnClose);
    return functions;
}

}  // namespace velmora::app
