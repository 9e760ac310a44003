// The console page itself: its settings from the address it was opened with.
import { startConsole, optionsFromQuery } from './console.js';

startConsole(optionsFromQuery(location.search));
