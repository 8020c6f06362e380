// Network-output server for lamps and recoil.
#pragma once
// Stops and joins the server's sender thread when it runs.
void out_stop();
