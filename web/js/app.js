// Start-up of the page. Modules run once the document is parsed, so the elements exist.

import * as documents from './documents.js';
import * as settings from './settings.js';
import {initTabs} from './views.js';

initTabs();
documents.init();
settings.init();
document.getElementById('drop-zone').focus();
