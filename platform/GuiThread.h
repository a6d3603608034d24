// The GUI thread, and handing work to it from other threads.
#pragma once

// Makes the calling thread the GUI thread.
void MarkGuiThread();
bool IsGuiThread();

// Sets up the queue that RunOnGuiThread feeds; called by the GUI thread before its event loop.
void StartGuiThreadQueue();

// Runs Task(Data) on the GUI thread from its event loop. What the calling thread drew before is on
// screen by then. Called on the GUI thread, it runs the task at once.
void RunOnGuiThread(void (*Task)(void *), void *Data);
