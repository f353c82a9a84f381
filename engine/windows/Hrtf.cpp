#include "Hrtf.h"

#include <cstdio>
#include <cstdlib>

#include "ObjectHelpers.h"
#include "RegularFile.h"

void hrtf::fileName(char* out, size_t size, const char* set, int elevation, int azimuth) {
    snprintf(out, size, "%s/H%ie%03ia.wav", set, elevation, azimuth);
}

int hrtf::roundElevation(int elevation) {
    int rest = elevation % 10;
    if (abs(rest) <= 5) return elevation - rest;
    return elevation - rest + (rest > 0 ? 10 : -10);
}

// Chooses the file, then lets the "sample" generator read one channel of it.
void gen_hrtf(table_storage* t, actparam_struct* params, int count) {
    if (count < 4 || !params)
        throw "hrtf:: need at least four parameters (elevation <-90,90> , azimuth <0,360> (0=front of noose), which "
              "set, leftRight <0 or 1>)";
    float elevationGiven = params[0].value, azimuthGiven = params[1].value, ear = params[3].value;
    // Written so that NaN is refused too.
    if (!(elevationGiven >= -90.0f && elevationGiven <= 90.0f) || !(azimuthGiven >= 0.0f && azimuthGiven <= 360.0f) ||
        !(ear >= 0.0f && ear <= 1.0f))
        throw "hrtf:: wrong parameters...check elevation (between -90 and 90) and azimuth (between 0 and 360)";
    int elevation = hrtf::roundElevation(orv::toInt(elevationGiven));
    int azimuth = orv::toInt(azimuthGiven);
    const char* set = orv::toInt(params[2].value) == 1 ? "diffuse" : "compact";
    // The sets are measured on one side: a source on the other side is its
    // mirror image, heard with the other ear.
    float channel = ear;
    if (azimuth > 180) {
        azimuth = 360 - azimuth;
        channel = ear == 0.0f ? 1.0f : 0.0f;
    }
    // The sets hold only some azimuths per elevation: the next one up is taken.
    char name[300];
    int found = azimuth;
    for (; found <= 180; found++) {
        hrtf::fileName(name, sizeof name, set, elevation, found);
        if (orv::isRegularFile(name)) break;
    }
    if (found > 180) hrtf::fileName(name, sizeof name, set, elevation, 180);

    actparam_struct sample[4];
    sample[0].value = -1.0f;  // the whole file
    sample[1].token = name;
    sample[2].value = 0.0f;
    sample[3].value = channel;
    // The stored parameters stay hrtf parameters, with the rounded elevation.
    params[0].value = (float)elevation;
    core_tablegens[0].generate(t, sample, 4);
}
