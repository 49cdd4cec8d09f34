// Compiles the meta-object of the AudioPlayer interface.
#include "platform/audio/audio_player.h"
