console.log("catalogues: nothing to check yet");
