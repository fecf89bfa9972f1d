#pragma once
// veltoplay's auditions: an instrument file's or a bank's sounds heard through
// the driver, as the demo phrase (into a WAV file or live) or from the
// full-screen keyboard.
//
//   veltoplay FILE.INS [OUT.wav]
//   veltoplay BANK.BNK [NAME] [OUT.wav]

// True when `path` names an instrument or a bank file rather than a capture.
bool audition_wanted(const char* path);

// Runs the audition for veltoplay's command line; returns the exit status.
int audition_main(int argc, char** argv);
