// The console page itself: its settings from the address it was opened with. The console
// stays reachable as window.corvaneConsole for scripts that drive the page.
import { startConsole, optionsFromQuery } from './console.js';

window.corvaneConsole = startConsole(optionsFromQuery(location.search));
