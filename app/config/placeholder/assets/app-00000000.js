document.getElementById("root").textContent = "Zolva Dediv (front end not built)";
