/*
 * Declares lock, sleep and thread calls whose mutex and start routine have the pthread types, not
 * the Windows ones.
 */
#pragma once
#include <pthread.h>

// Windows-named wrappers over POSIX threads and mutexes.
void InitializeCriticalSection(pthread_mutex_t* m);
void EnterCriticalSection(pthread_mutex_t* m);
void LeaveCriticalSection(pthread_mutex_t* m);
void Sleep(int ms);
void ExitThread(int code);
unsigned long CreateThread(char* name, int stackSize, void* (*start)(void*), void* arg, int flags, unsigned long* id);
