/* Channel numbers as every module library takes them. */
#ifndef TARVIX_CHANNELS_H
#define TARVIX_CHANNELS_H

/* The channel number that selects a function's all-channels form, where it has one. */
#define TARVIX_ALL_CHANNELS 255u

#endif
