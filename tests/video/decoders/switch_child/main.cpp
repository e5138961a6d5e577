// Decodes a film of the switch tests (vc1_switch_film.h) with whatever diagnostic switches its environment carries,
// and writes the pictures in decoding order to a file. Standard output and error are the decoder's.
//
//   vc1_switch_child FILM PICTURES
#include "video/decoders/vc1_switch_film.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vc1_switch_child FILM PICTURES\n");
        return 2;
    }
    vc1test::SwitchFilm film;
    if (!vc1test::LoadSwitchFilm(argv[1], film)) return 3;
    const std::vector<std::vector<uint8_t>> pictures = vc1test::DecodeSwitchFilm(film);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 4;
    vc1test::WriteStrings(out, pictures);
    return std::fclose(out) == 0 ? 0 : 5;
}
